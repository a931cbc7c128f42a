// Method 10 packing: run-length packing, then codes against a dictionary that mirrors the
// decoder's, recycling and form switches included.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zeb::pack {

class PackWork;
class PackedStream;

// `work`, when given, hears how far packing has come; a packing that passes the size it was
// offered (see PackWork::Offer) stops and gives nothing. `stream`, when given, gets the packed
// bytes as they are written, and is closed at the end.
std::vector<uint8_t> PackRecycled(std::span<const uint8_t> data, PackWork* work = nullptr,
                                  PackedStream* stream = nullptr);

}  // namespace zeb::pack
