// The weighted draw of the wheel and the bag (see pickWeighted in
// rewards.h). Weights come from operator settings and may be anything: the
// sum saturates, and a list whose sum reaches 2^32 is not drawn, since a
// 32-bit random number could not reach its last elements fairly.
#include "foundation/random.h"
#include "foundation/saturating.h"
#include "social/rewards.h"

namespace social {

namespace {

constexpr int64_t kDrawLimit = int64_t{1} << 32;

// An element that is no object has no "weight" and weighs 1.
int64_t weightOf(const Json& element) {
  const int64_t weight = element.get("weight").asInt(1);
  return weight < 0 ? 0 : weight;
}

// The sum of the weights, or 0 when the list cannot be drawn.
int64_t drawTotal(const Json& list) {
  if (list.type != Json::Array) return 0;
  int64_t total = 0;
  for (const Json& element : list.items) total = saturatingAdd(total, weightOf(element));
  return total < kDrawLimit ? total : 0;
}

}  // namespace

bool drawable(const Json& list) { return drawTotal(list) > 0; }

const Json* pickWeighted(const Json& list, uint32_t r, size_t* position) {
  const int64_t total = drawTotal(list);
  if (total <= 0) return nullptr;
  int64_t left = static_cast<int64_t>(r) % total;
  for (size_t i = 0; i < list.items.size(); ++i) {
    left -= weightOf(list.items[i]);
    if (left < 0) {
      if (position != nullptr) *position = i;
      return &list.items[i];
    }
  }
  return nullptr;  // not reached: the weights sum to more than left
}

const Json* pickWeighted(const Json& list, size_t* position) { return pickWeighted(list, random32(), position); }

}  // namespace social
