// The clear login password of each session: known to the session that
// proved it while it stays logged in to that account, carried over a
// resume, and gone after a logout, a login elsewhere, a close without
// resume, or once the resume entry is gone.
#include "accounts/login_passwords.h"
#include "foundation/clock.h"
#include "server/frame.h"
#include "tests/client/server_fixture.h"

#include <string>

namespace {

class LoginPasswordsTest : public ServerFixture {
 protected:
  void SetUp() override {
    start();
    user = &addUser("keeper");
  }
  LoginPasswords& passwords() { return accounts().passwords; }
  std::string known(const Session& session) {
    const std::string* password = passwords().find(session);
    return password != nullptr ? *password : "(none)";
  }
  // A new connection that resumes the number: true when accepted.
  Session& resume(int32_t number) {
    Session& next = addSession();
    Message message;
    message.command = kResumeCommand;
    for (int shift = 0; shift < 32; shift += 8) message.payload.push_back(static_cast<uint8_t>(number >> shift));
    server->resume(next, message, nowSeconds());
    return next;
  }
  // One tick of the server, later than the last.
  void tick() { server->tick(nowMillis() + 5000 * ++ticks_); }
  User* user = nullptr;

 private:
  int ticks_ = 0;
};

TEST_F(LoginPasswordsTest, OnlyTheSessionStillLoggedInToTheAccount) {
  Session& session = addSession(user->id);
  Session& stranger = addSession();
  passwords().remember(session, "first-pass");
  passwords().remember(stranger, "nobody");  // no account: nothing kept
  EXPECT_EQ(known(session), "first-pass");
  EXPECT_EQ(known(stranger), "(none)");
  passwords().remember(session, "second-pass");
  EXPECT_EQ(known(session), "second-pass");
  EXPECT_EQ(passwords().size(), 1u);
  // The session now names another account: the password is not its own.
  User& other = addUser("other");
  session.userId = other.id;
  EXPECT_EQ(known(session), "(none)");
  session.userId = user->id;
  passwords().forget(session);
  EXPECT_EQ(known(session), "(none)");
  EXPECT_EQ(passwords().size(), 0u);
}

TEST_F(LoginPasswordsTest, ItFollowsAResume) {
  Session& session = addSession(user->id);
  const int32_t number = session.number;
  passwords().remember(session, "carried");
  server->disconnect(session, "network");
  ASSERT_EQ(server->resumeTable.count(number), 1u);
  tick();  // the resume entry still stands
  Session& resumed = resume(number);
  ASSERT_EQ(resumed.userId, user->id);
  EXPECT_EQ(known(resumed), "carried");
  EXPECT_EQ(passwords().size(), 1u);
}

TEST_F(LoginPasswordsTest, ItGoesWithTheResumeEntry) {
  const struct {
    const char* name;
    bool closing;  // closed on purpose: no resume entry
    bool loginElsewhere;
  } cases[] = {{"closed without resume", true, false}, {"taken over by a login", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session& session = addSession(user->id);
    passwords().remember(session, "gone");
    session.closing = c.closing;
    server->disconnect(session, "test");
    if (c.loginElsewhere) {
      Session& other = addSession();
      server->bindUser(other, user->id, 0);
    }
    tick();
    EXPECT_EQ(passwords().size(), 0u);
  }
  // A session closed by a login elsewhere loses it at once.
  Session& first = addSession(user->id);
  passwords().remember(first, "first");
  Session& second = addSession();
  server->bindUser(second, user->id, 0);
  EXPECT_EQ(known(first), "(none)");
}

}  // namespace
