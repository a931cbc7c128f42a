// Member names: what the self-extractor accepts, and how host file names become such names.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zeb::pack {

// A name the self-extractor reads as a valid header and writes into its destination: 1 to 12
// characters of codes 33 to 126, at most one dot with at most 3 characters after it, and none
// of "\", "/" or ":" (a drive or directory part).
bool IsAcceptedMemberName(std::string_view name);

// A name as the tool writes it: accepted, upper case, at most 8 characters, optionally a dot and
// 1 to 3 characters, none of the characters DOS refuses in file names, no DOS device name.
bool IsWellFormedMemberName(std::string_view name);

// The well-formed name for the host file name `hostName` (the last part of a path, in UTF-8):
// upper case, a Latin letter beyond ASCII as the letters without its accent ("Grüße" gives
// "GRUSSE": a member name holds ASCII only), other characters DOS refuses become "_", the part
// before the last dot cut to 8 characters and the part after it to 3. Nothing when no name can be
// made (nothing but dots).
std::optional<std::string> MemberNameFor(std::string_view hostName);

// Member names handed out so far for one archive, so that no two members share a name.
class MemberNameSet {
  public:
    // The unique well-formed name for `hostName`: MemberNameFor's, or, when that is taken, the
    // same with "~1", "~2", ... at the end of the part before the dot (NAME~1.TXT). Nothing when
    // the file cannot be named.
    std::optional<std::string> Claim(std::string_view hostName);
    // Marks `name` taken, as written by an earlier step; false when it already was.
    bool Reserve(const std::string& name);
    // Names tried so far that were taken already. Each wanted name goes on counting where its
    // last clash stopped, so N files of one name cost about N tries, not N * N / 2.
    uint64_t ClashesTried() const { return clashesTried_; }

  private:
    std::set<std::string> taken_;
    std::map<std::string, uint32_t> nextNumber_;  // by wanted name: the first "~N" not tried
    uint64_t clashesTried_ = 0;
};

}  // namespace zeb::pack
