// In-process kernels of the launcher, timed with Google Benchmark.
#include "common/StringCipher.h"
#include "common/Xxtea.h"
#include "login/Framing.h"
#include "login/MessageCoder.h"
#include "minires/DownLoaderManager.h"
#include "minires/MiniResRecords.h"
#include "ui/forms/ComponentStream.h"

#include <QRandomGenerator>

#include <benchmark/benchmark.h>

namespace {

using namespace vexa;

const QString kPassword = QStringLiteral("bench-password");

void StringCipherText(benchmark::State &state) {
  const QString text = QStringLiteral("http://127.0.0.1:8080/news/index.html?区=晨港");
  // The cipher is made once before the loop, so each iteration times DecipherText alone, on a text
  // that mixes a URL with non-ASCII characters.
  const QString cipher = EncipherText(text, kPassword);
  for (auto _ : state)
    benchmark::DoNotOptimize(DecipherText(cipher, kPassword));
}
BENCHMARK(StringCipherText);

void StringCipherBytes(benchmark::State &state) {
  // range(0) is the plain size: the Args below run 4 KiB (4 << 10 = 4096 bytes) and 1 MiB (1 << 20
  // = 1048576 bytes), and SetBytesProcessed turns the time into throughput.
  QByteArray plain(state.range(0), 'x');
  const QByteArray cipher = EncipherBytes(plain, kPassword);
  for (auto _ : state)
    benchmark::DoNotOptimize(DecipherBytes(cipher, kPassword));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(StringCipherBytes)->Arg(4 << 10)->Arg(1 << 20);

void XxteaBlock(benchmark::State &state) {
  // range(0) / 4 words: 64 bytes give 16 words and 64 << 10 give 16384. They are encrypted in
  // place, so each iteration enciphers the previous one's output, and ClobberMemory keeps those
  // writes from being optimised away.
  std::vector<std::uint32_t> words(state.range(0) / 4, 0x5A5A5A5Au);
  const XxteaKey key = PackFileKey("bench-file-key");
  for (auto _ : state) {
    XxteaEncrypt(words, key);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(XxteaBlock)->Arg(64)->Arg(64 << 10);

void FrameCutting(benchmark::State &state) {
  QByteArray stream;
  // 1000 frames with kinds cycling 0 to 9 and 60-byte bodies of one repeated letter, all cut again
  // from the same buffer in each iteration.
  for (int i = 0; i < 1000; ++i)
    stream += FrameText(quint8(i % 10), QByteArray(60, char('A' + i % 26)));
  for (auto _ : state) {
    QByteArrayView rest(stream);
    int frames = 0;
    while (!rest.isEmpty()) {
      const TFrameCut cut = ExtractFrame(rest);
      // A cut that consumes nothing ends the pass, so the loop cannot spin on the same bytes.
      if (cut.consumed == 0)
        break;
      // Only frames with a non-empty body are counted.
      frames += cut.body.isEmpty() ? 0 : 1;
      rest = rest.sliced(cut.consumed);
    }
    benchmark::DoNotOptimize(frames);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(FrameCutting);

QByteArray SampleForm(int components) {
  forms::Object root;
  root.className = QStringLiteral("TMainForm");
  root.name = QStringLiteral("MainForm");
  // Each child carries eight properties: five integers, a caption with non-ASCII text, a font name
  // and a 512-byte picture.
  for (int i = 0; i < components; ++i) {
    forms::Object child;
    child.className = QStringLiteral("TuImageButton");
    child.name = QStringLiteral("btn%1").arg(i);
    for (const char *name : {"Left", "Top", "Width", "Height", "Tag"})
      child.properties.push_back({name, forms::Value::OfInteger(i * 7)});
    child.properties.push_back({"Caption", forms::Value::OfText(QStringLiteral("开始 %1").arg(i))});
    child.properties.push_back({"Font.Name", forms::Value::OfText(QStringLiteral("Noto Sans"))});
    child.properties.push_back({"Picture.Data", forms::Value::OfBinary(QByteArray(512, 'p'))});
    root.children.push_back(std::move(child));
  }
  return forms::WriteComponentStream(root);
}

void ComponentStreamReading(benchmark::State &state) {
  const QByteArray stream = SampleForm(int(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(forms::ReadComponentStream(stream));
  state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(ComponentStreamReading)->Arg(30)->Arg(1000);

void MessageHeaderDecoding(benchmark::State &state) {
  TMessageCoder coder("bench-message-key");
  TMessageHeader header;
  header.MessageId = 7;
  header.ResultCode = -3;
  // Encoded once, so the loop times DecodeHeader only.
  const QByteArray text = coder.EncodeHeader(header);
  for (auto _ : state)
    benchmark::DoNotOptimize(coder.DecodeHeader(text));
}
BENCHMARK(MessageHeaderDecoding);

// The local channel's read handler: request frames cut, decoded and queued, in reads of
// `range(0)` frames as a busy client's socket delivers them.
void LocalChannelFrames(benchmark::State &state) {
  TDownLoaderManager manager;
  TMiniResRequest request{};
  request.Kind = mrImagePart;
  SetRecordText(request.FileName, QStringLiteral("map/tideland.lib"));
  QByteArray read;
  // range(0) request frames, differing only in ImageIndex, are joined into one buffer that Receive
  // gets as a single read.
  for (int i = 0; i < state.range(0); ++i) {
    request.ImageIndex = i;
    read += RecordFrame(&request);
  }
  TClientSession session;
  session.Id = 1;
  for (auto _ : state) {
    if (!manager.Receive(session, read))
      state.SkipWithError("the channel refused the read");
    // Flushing MessageList and clearing its Main() after each read keeps queued requests from
    // accumulating across iterations.
    manager.MessageList.Flush();
    manager.MessageList.Main().Clear();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(LocalChannelFrames)->Arg(1)->Arg(64);

} // namespace

BENCHMARK_MAIN();
