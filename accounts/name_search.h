// A search of account names by any part of them (the friend search): one
// text of every name, each after a '\n', searched byte by byte, with each
// entry's start and account beside it. Names are stored in lower case, so
// a lower-cased text finds them whatever the case of the ASCII letters.
//
// Kept one change at a time by the account store: a new account adds its
// name at the end, a rename marks the old entry dead and adds the new name,
// a removal marks the entry dead. A dead entry's bytes become '\n' and its
// account 0, so it never matches; once the dead bytes are more than half
// the text (and above kCompactBytes) the live entries are copied together,
// in their order. A hit counts only when it lies inside one entry's name,
// so a text holding '\n' never matches across names.
//
// The cost of a search is one pass of memchr-speed search over the text
// (about 1.5 MB at 100,000 accounts), never a walk over the accounts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class NameSearch {
 public:
  // Dead bytes below this are never compacted: a few renames cost no copy.
  static constexpr size_t kCompactBytes = 65536;

  void clear();
  // The account's name as its newest entry; an entry of the id it had goes
  // dead first.
  void set(int64_t id, std::string_view name);
  // The account's entry goes dead; an unknown id is a no-op.
  void remove(int64_t id);
  // Appends to out the accounts whose name holds the (non-empty) text, in
  // entry order, skipping skipId, until out holds `limit` ids.
  void holding(std::string_view text, size_t limit, int64_t skipId, std::vector<int64_t>& out) const;
  // Live entries.
  size_t size() const { return entryOf_.size(); }
  // Bytes of the text, dead ones included (for tests and figures).
  size_t textBytes() const { return text_.size(); }

 private:
  void compact();

  std::string text_;                            // "\n<name>" per entry, in entry order
  std::vector<size_t> starts_;                  // offset of each entry's '\n'
  std::vector<int64_t> ids_;                    // each entry's account, 0 once dead
  std::unordered_map<int64_t, size_t> entryOf_;  // account -> its live entry
  size_t deadBytes_ = 0;                        // bytes of dead entries in text_
};
