// The login connection's readers: the alphabet codec, frames, messages and the message header.
#include "FuzzSupport.h"

#include "login/AlphabetCodec.h"
#include "login/Framing.h"
#include "login/MessageCoder.h"

using namespace vexa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const QByteArray input = fuzz::Bytes(data, size);
  // Encoding and then decoding must give back every input exactly, including the empty one.
  if (Decode64(Encode64(input)) != input)
    fuzz::Finding("encoded bytes decode different");
  // The raw input is also decoded directly, as arbitrary text; the results are dropped.
  Decode64(input);
  DecodeUtf8Text(input);
  unsigned char record[64] = {};
  // The 64-byte record is passed together with its size.
  DecodeInto(input, record, sizeof record);

  const TFrameCut cut = ExtractFrame(input);
  // consumed must lie in 0..input.size().
  if (cut.consumed < 0 || cut.consumed > input.size())
    fuzz::Finding("a frame cut consumes beyond its buffer");
  // When no frame body is cut, the whole input is split as a message instead.
  if (const auto message = SplitMessage(cut.body.isEmpty() ? QByteArrayView(input) : cut.body)) {
    if (message->header.size() != TMessageHeader::kTextSize)
      fuzz::Finding("a split message has a header of the wrong size");
    MessageCoder().DecodeHeader(message->header);
  }
  // The header decoder also gets the unsplit input, at any length.
  MessageCoder().DecodeHeader(input);
  return 0;
}
