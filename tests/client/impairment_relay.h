// ImpairmentRelay: a loopback UDP relay between one test client and the
// server's game port that makes the network as bad as a test asks, the same
// way every time for a given seed.
//
// The client sends its datagrams to the relay's port instead of the game
// port; the relay sends them on to the server from a socket of its own (the
// server learns that socket as the client's address) and the server's
// datagrams back to the last address the client sent from. Each direction
// has its own Impairment and its own random stream, drawn once per datagram
// in arrival order (ImpairmentPlan), so the n-th datagram of a direction
// meets the same fate in every run with the same seed: dropped, or sent
// after a fixed delay plus jitter, held back further to be overtaken
// (reordering), and maybe sent twice. A blackout drops everything in both
// directions for a while (a phone in a tunnel).
//
// Bounds: at most kMaxHeld datagrams wait at once (more are dropped and
// counted), and the relay's thread stops by itself once nothing passed for
// the idle time it was given, or when the relay is destroyed. The stream
// connection does not pass through the relay: a test cuts it on the client.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "tests/client/wire.h"

namespace testclient {

// What one direction does to its datagrams. Probabilities are 0..1.
struct Impairment {
  double drop = 0;     // the datagram vanishes
  int delayMs = 0;     // every datagram waits this long
  int jitterMs = 0;    // plus a uniform 0..jitterMs
  double reorder = 0;  // held back a further reorderMs, so later ones overtake it
  int reorderMs = 0;
  double duplicate = 0;  // sent a second time, a uniform 0..jitterMs + 1 later
};

// The fate of one datagram.
struct Fate {
  bool dropped = false;
  int delayMs = 0;            // of the first copy
  int duplicateDelayMs = -1;  // of the second copy, -1 for none
  bool operator==(const Fate&) const = default;
};

// The fates of one direction's datagrams, in order, from a seed.
class ImpairmentPlan {
 public:
  ImpairmentPlan(const Impairment& impairment, uint64_t seed) : impairment_(impairment), random_(seed) {}
  Fate next();

 private:
  double uniform() { return std::uniform_real_distribution<double>(0, 1)(random_); }
  int upTo(int most) { return most <= 0 ? 0 : std::uniform_int_distribution<int>(0, most)(random_); }

  Impairment impairment_;
  std::mt19937_64 random_;
};

class ImpairmentRelay {
 public:
  // Datagrams that may wait in the relay at once.
  static constexpr size_t kMaxHeld = 4096;

  // What passed one direction.
  struct Counts {
    uint64_t received = 0;
    uint64_t dropped = 0;  // by the plan, a blackout or a full relay
    uint64_t duplicated = 0;
    uint64_t delivered = 0;  // copies sent on
  };

  // Relays to 127.0.0.1:serverPort; toServer and toClient are the two
  // directions; the thread stops after idleMs without a datagram.
  ImpairmentRelay(uint16_t serverPort, uint64_t seed, const Impairment& toServer, const Impairment& toClient,
                  int idleMs = 30000);
  ~ImpairmentRelay();
  ImpairmentRelay(const ImpairmentRelay&) = delete;
  ImpairmentRelay& operator=(const ImpairmentRelay&) = delete;

  // The port the client sends to (0 when the relay could not open).
  uint16_t port() const { return clientPort_; }
  // Drops every datagram either way for the next ms milliseconds, the
  // datagrams already waiting included.
  void blackout(int ms);
  Counts toServer() const;
  Counts toClient() const;
  // The thread is still relaying.
  bool running() const { return running_; }

 private:
  struct Held {
    int64_t dueUs = 0;
    uint64_t order = 0;  // ties go in arrival order
    bool toServer = false;
    Bytes bytes;
  };
  void run(int idleMs);
  void take(bool toServer, const Bytes& bytes, int64_t nowUs);
  void hold(bool toServer, const Bytes& bytes, int64_t dueUs);
  void sendDue(int64_t nowUs);

  int clientSide_ = -1;  // bound to 127.0.0.1: the client's datagrams arrive here
  int serverSide_ = -1;  // connected to the server's port
  uint16_t clientPort_ = 0;
  sockaddr_storage clientAddress_{};  // where the client's last datagram came from
  socklen_t clientAddressLength_ = 0;
  ImpairmentPlan planToServer_;
  ImpairmentPlan planToClient_;
  std::vector<Held> held_;  // a heap by due time
  uint64_t order_ = 0;
  std::atomic<int64_t> blackoutUntilUs_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  mutable std::mutex countsMutex_;
  Counts counts_[2];  // [1] toServer, [0] toClient
  std::thread thread_;
};

}  // namespace testclient
