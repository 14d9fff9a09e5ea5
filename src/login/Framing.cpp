/*
 * Builds and cuts the frames of the login link. FrameText wraps a payload in the start marker, one
 * sequence digit and the end marker, and NextFrameSequence gives the digit for the following
 * frame. ExtractFrame finds the first whole frame in a receive buffer and says how many leading
 * bytes are used up. SplitMessage splits a frame body into its fixed-width header text and its
 * payload.
 */
#include "login/Framing.h"

#include "login/MessageCoder.h"

namespace vexa {

QByteArray FrameText(quint8 sequence, QByteArrayView payload) {
  QByteArray frame;
  frame.reserve(payload.size() + 3);
  frame += kFrameStart;
  frame += QByteArray::number(sequence);
  frame += payload;
  frame += kFrameEnd;
  return frame;
}

quint8 NextFrameSequence(quint8 sequence) {
  // Never returns 0, so 0 only ever comes before the first call: 0 -> 1, 8 -> 9, 9 -> 1.
  return sequence + 1 >= 10 ? 1 : sequence + 1;
}

TFrameCut ExtractFrame(QByteArrayView buffer) {
  const qsizetype start = buffer.indexOf(kFrameStart);
  if (start < 0)
    return {{}, buffer.size()};
  const QByteArrayView rest = buffer.sliced(start + 1);
  const qsizetype end = rest.indexOf(kFrameEnd);
  if (end < 0)
    return {{}, start};
  // Example: "ab#xy!z" gives start 2, rest "xy!z" and end 2, so the body is "xy" and 6 bytes are
  // consumed, leaving "z". "#!" gives an empty body but still consumes 2 bytes.
  return {rest.first(end).toByteArray(), start + 1 + end + 1};
}

std::optional<TSplitMessage> SplitMessage(QByteArrayView body) {
  if (body.startsWith('+') || body.size() < TMessageHeader::kTextSize)
    return std::nullopt;
  return TSplitMessage{body.first(TMessageHeader::kTextSize).toByteArray(),
                       body.sliced(TMessageHeader::kTextSize).toByteArray()};
}

} // namespace vexa
