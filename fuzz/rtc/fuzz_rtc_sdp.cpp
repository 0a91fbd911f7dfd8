// Any text through the offer reader and, when it is accepted, through the
// answer writer, which always keeps our DTLS role and CRLF line ends.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rtc/sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (auto offer = rtc::sdp::parseOffer(text, &error)) {
    rtc::sdp::AnswerParams params;
    params.candidates = {{"127.0.0.1", 9}};
    std::string answer = rtc::sdp::buildAnswer(*offer, params);
    // Whatever the offer held, the answer keeps our role and its line ends.
    if (answer.find("a=setup:passive\r\n") == std::string::npos || answer.substr(answer.size() - 2) != "\r\n")
      __builtin_trap();
  }
  return 0;
}
