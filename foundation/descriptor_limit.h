// The process's limit on open descriptors (RLIMIT_NOFILE). Every connection,
// every open match log and input log, the store and each append of a log line
// take one, and the common default soft limit of 1,024 is far below what a
// server of thousands of players and hundreds of matches needs; the hard
// limit is what the operator (systemd's LimitNOFILE, ulimit -Hn) allows. The
// program raises its soft limit to the hard one once at start and logs both,
// so that running out of descriptors means the operator's limit was reached.
#pragma once

#include <cstdint>

struct DescriptorLimit {
  uint64_t before = 0;  // the soft limit found at start
  uint64_t soft = 0;    // the soft limit in force now
  uint64_t hard = 0;    // the hard limit
  int error = 0;        // errno of a failed read or raise; 0 on success
};

// Raises the soft limit to the hard limit (to the kernel's most, fs.nr_open,
// when the hard limit is unlimited). Leaves a higher soft limit alone. The
// limits before and after, and the error when the raise failed (then soft
// is what stayed in force).
DescriptorLimit raiseDescriptorLimit();
