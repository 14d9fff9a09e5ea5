// The local channel's read handler: what a game client sends, in the chunks it arrives in.
#include "FuzzSupport.h"

#include "minires/DownLoaderManager.h"

using namespace vexa;

namespace {
constexpr TChannelLimits kLimits{
    .connectionBytes = 4096, .totalBytes = 16384, .queuedRequests = 64};
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz::StartCoreApplication(argc, argv);
  return 0;
}

// The first byte sets the chunk size, so that frames are also cut across reads.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0)
    return 0;
  static TDownLoaderManager manager(kLimits);
  const std::size_t chunk = std::size_t(data[0]) * 8 + 1;
  TClientSession session;
  session.Id = 1;
  for (std::size_t at = 1; at < size; at += chunk) {
    const QByteArray bytes = fuzz::Bytes(data + at, std::min(chunk, size - at));
    if (!manager.Receive(session, bytes))
      break;
    if (session.Buffer.size() > kLimits.connectionBytes)
      fuzz::Finding("a session kept more unframed bytes than its limit");
  }
  manager.MessageList.Flush();
  if (manager.MessageList.Main().size() > kLimits.queuedRequests)
    fuzz::Finding("more requests queued than the limit");
  for (const auto &request : manager.MessageList.Main())
    if (request->Sender != session.Id)
      fuzz::Finding("a request queued with another sender");
  manager.MessageList.Main().clear();
  return 0;
}
