/*
 * Cuts text into record-sized pieces, for single texts and for whole files, where lines are
 * separated first and each is then split by itself.
 */
#include "pack/message_text.h"

#include "pack/archive_writer.h"

namespace zeb::pack {

std::vector<std::string> SplitMessage(std::string_view text) {
    std::vector<std::string> pieces;
    while (text.size() > kMaxMessageLength) {
        // The window is one byte wider than a piece, so a blank right after 255 bytes still allows
        // a full piece. A blank at position 0 would give an empty piece, hence the hard cut.
        auto cut = text.substr(0, kMaxMessageLength + 1).rfind(' ');
        if (cut == std::string_view::npos || cut == 0) {
            pieces.emplace_back(text.substr(0, kMaxMessageLength));
            text.remove_prefix(kMaxMessageLength);
            continue;
        }
        // The blank at the break is dropped: each piece is shown on a line of its own.
        pieces.emplace_back(text.substr(0, cut));
        text.remove_prefix(cut + 1);
    }
    pieces.emplace_back(text);
    return pieces;
}

std::vector<std::string> MessageFileLines(std::string_view contents) {
    std::vector<std::string> lines;
    while (!contents.empty()) {
        const auto end = contents.find('\n');
        auto line = contents.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        // Without this break, `end + 1` would wrap to 0 and the loop would never finish.
        if (end == std::string_view::npos) break;
        contents.remove_prefix(end + 1);
    }
    return lines;
}

std::vector<std::string> MessagesFromFileText(std::string_view contents) {
    std::vector<std::string> records;
    for (const auto& line : MessageFileLines(contents)) {
        for (auto& piece : SplitMessage(line)) records.push_back(std::move(piece));
    }
    return records;
}

}  // namespace zeb::pack
