// The name search (see name_search.h).
#include "accounts/name_search.h"

#include <algorithm>

void NameSearch::clear() {
  text_.clear();
  starts_.clear();
  ids_.clear();
  entryOf_.clear();
  deadBytes_ = 0;
}

void NameSearch::set(int64_t id, std::string_view name) {
  remove(id);
  entryOf_[id] = starts_.size();
  starts_.push_back(text_.size());
  ids_.push_back(id);
  text_ += '\n';
  text_.append(name);
}

void NameSearch::remove(int64_t id) {
  const auto found = entryOf_.find(id);
  if (found == entryOf_.end()) return;
  const size_t entry = found->second;
  entryOf_.erase(found);
  const size_t end = entry + 1 < starts_.size() ? starts_[entry + 1] : text_.size();
  // The entry's leading '\n' and its name bytes all become '\n', and deadBytes_ counts every one
  // of them.
  std::fill(text_.begin() + static_cast<std::ptrdiff_t>(starts_[entry]), text_.begin() + static_cast<std::ptrdiff_t>(end),
            '\n');
  ids_[entry] = 0;
  deadBytes_ += end - starts_[entry];
  // Compaction waits until the dead bytes both exceed kCompactBytes and make up more than half of
  // text_.
  if (deadBytes_ > kCompactBytes && 2 * deadBytes_ > text_.size()) compact();
}

void NameSearch::compact() {
  std::string text;
  text.reserve(text_.size() - deadBytes_);
  std::vector<size_t> starts;
  std::vector<int64_t> ids;
  starts.reserve(entryOf_.size());
  ids.reserve(entryOf_.size());
  for (size_t entry = 0; entry < ids_.size(); ++entry) {
    if (ids_[entry] == 0) continue;
    const size_t end = entry + 1 < starts_.size() ? starts_[entry + 1] : text_.size();
    // Dropping dead entries shifts entry numbers, so entryOf_ is rewritten to each live id's new
    // position. Each copied slice keeps its leading '\n'.
    entryOf_[ids_[entry]] = ids.size();
    starts.push_back(text.size());
    ids.push_back(ids_[entry]);
    text.append(text_, starts_[entry], end - starts_[entry]);
  }
  text_ = std::move(text);
  starts_ = std::move(starts);
  ids_ = std::move(ids);
  deadBytes_ = 0;
}

void NameSearch::holding(std::string_view text, size_t limit, int64_t skipId, std::vector<int64_t>& out) const {
  if (text.empty()) return;
  const std::string_view all(text_);
  for (size_t at = all.find(text); at != std::string_view::npos && out.size() < limit;) {
    // The entry the hit begins in, and where the next one begins.
    const size_t entry =
        static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin()) - 1;
    const size_t end = entry + 1 < starts_.size() ? starts_[entry + 1] : all.size();
    const int64_t id = ids_[entry];
    // For example, text "\nab\ncd" has starts {0,3}. A search for "b" hits at 2, which falls in
    // entry 0 with end 3. Since 2 > 0 and 3 <= 3, the hit counts. Requiring at > start rejects a
    // hit that begins on the entry's '\n'.
    if (id != 0 && id != skipId && at > starts_[entry] && at + text.size() <= end) out.push_back(id);
    if (end >= all.size()) break;
    // Resuming at the next entry's start reports each entry at most once.
    at = all.find(text, end);
  }
}
