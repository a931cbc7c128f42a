// Texts of message records: each holds at most 255 bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zeb::pack {

// The records for one text: the text itself when it fits, else pieces of at most 255 bytes,
// broken after the last blank that keeps a piece within the limit, or at the limit when a piece
// has no blank.
std::vector<std::string> SplitMessage(std::string_view text);

// The lines of a message file, without their line ends ("\n" or "\r\n"); a final line end
// makes no empty line.
std::vector<std::string> MessageFileLines(std::string_view contents);

// The records for the contents of a message file: one or more per line (line ends "\n" or
// "\r\n" are not part of the text; a final line end makes no empty record).
std::vector<std::string> MessagesFromFileText(std::string_view contents);

}  // namespace zeb::pack
