// Raising the soft descriptor limit to the hard one (see descriptor_limit.h).
#include "foundation/descriptor_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdio>

namespace {

// The kernel's ceiling of a process's descriptor limit, fs.nr_open (its
// default when it cannot be read).
rlim_t kernelMostDescriptors() {
  unsigned long long most = 1048576;
  if (std::FILE* file = std::fopen("/proc/sys/fs/nr_open", "re")) {
    if (std::fscanf(file, "%llu", &most) != 1) most = 1048576;
    std::fclose(file);
  }
  return static_cast<rlim_t>(most);
}

}  // namespace

DescriptorLimit raiseDescriptorLimit() {
  DescriptorLimit out;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    out.error = errno;
    return out;
  }
  out.before = out.soft = limit.rlim_cur;
  out.hard = limit.rlim_max;
  // The kernel refuses a soft limit above fs.nr_open, which an unlimited
  // hard limit would ask for.
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kernelMostDescriptors() : limit.rlim_max;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return out;
  limit.rlim_cur = wanted;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    out.error = errno;
    return out;
  }
  out.soft = wanted;
  return out;
}
