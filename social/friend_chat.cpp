// The unread friend-chat lines of an account: state "chatUnread" holds one
// integer per chat partner (named by the partner's id in decimal text).
#include "accounts/user.h"
#include "social/friends.h"

#include <limits>

namespace social {

int64_t Friends::unreadChatTotal(const User& user) const {
  const Json& unread = user.state.get("chatUnread");
  if (unread.type != Json::Object) return 0;
  int64_t total = 0;
  for (const auto& [partner, count] : unread.members) {
    // A damaged record must not overflow the sum.
    const int64_t n = count.asInt(0);
    if (__builtin_add_overflow(total, n, &total)) {
      total = n > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
  }
  return total;
}

}  // namespace social
