// Hostile skins, each packed with launcher-pack and started as a launcher of its own: every one
// comes up with its window, within a memory bound, with what it asked for beyond the limits
// left out and traced.
#include "LauncherProcess.h"
#include "support/PictureBytes.h"
#include "support/TestEnvironment.h"

#include "ui/forms/ComponentStream.h"
#include "ui/forms/FormTree.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageWriter>
#include <QJsonDocument>
#include <QtEndian>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <iostream>
#include <limits>
#include <zlib.h>

using namespace vexa;
using namespace vexa::test;

namespace {

// --- Pictures, generated small -------------------------------------------------------------

// An 8-bit PNG (colour type 2 RGB or 6 RGBA) whose row y is `row(y)`, deflated row by row.
QByteArray Png(int width, int height, int colourType, const std::function<QByteArray(int y)> &row) {
  QByteArray header(13, '\0');
  qToBigEndian<quint32>(static_cast<quint32>(width), header.data());
  qToBigEndian<quint32>(static_cast<quint32>(height), header.data() + 4);
  header[8] = 8;
  header[9] = static_cast<char>(colourType);
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  QByteArray compressed;
  char out[65536];
  for (int y = 0; y <= height; ++y) {
    QByteArray line;
    if (y < height)
      line = QByteArray(1, '\0') + row(y); // filter "none"
    z.next_in = reinterpret_cast<Bytef *>(line.data());
    z.avail_in = static_cast<uInt>(line.size());
    const int flush = y < height ? Z_NO_FLUSH : Z_FINISH;
    do {
      z.next_out = reinterpret_cast<Bytef *>(out);
      z.avail_out = sizeof out;
      deflate(&z, flush);
      compressed.append(out, static_cast<qsizetype>(sizeof out - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) +
         PngChunk("IDAT", compressed) + PngChunk("IEND", {});
}

// 4096 x 4096, opaque where (x + y) is even: 8 Mi rectangles of alpha.
QByteArray CheckerboardPng() {
  const QByteArray opaque("\xc8\x28\x28\xff", 4), clear(4, '\0');
  const QByteArray even = QByteArray(opaque + clear).repeated(2048);
  const QByteArray odd = QByteArray(clear + opaque).repeated(2048);
  return Png(4096, 4096, 6, [&](int y) { return y % 2 ? odd : even; });
}

// 2048 x 2048 black RGB: 16 MiB once decoded, a dozen KiB stored.
QByteArray LargeBlackPng() {
  const QByteArray row(2048 * 3, '\0');
  return Png(2048, 2048, 2, [&](int) { return row; });
}

// A whole 32-bit BMP stored top-down: 8 x 20000 pixels.
QByteArray TopDownBmp() {
  const int width = 8, rows = 20000;
  QByteArray bmp(54, '\0');
  bmp[0] = 'B';
  bmp[1] = 'M';
  qToLittleEndian<quint32>(54 + width * rows * 4, bmp.data() + 2);
  qToLittleEndian<quint32>(54, bmp.data() + 10);
  qToLittleEndian<quint32>(40, bmp.data() + 14);
  qToLittleEndian<qint32>(width, bmp.data() + 18);
  qToLittleEndian<qint32>(-rows, bmp.data() + 22);
  qToLittleEndian<quint16>(1, bmp.data() + 26);
  qToLittleEndian<quint16>(32, bmp.data() + 28);
  return bmp + QByteArray("\x40\x80\xc0\x00", 4).repeated(width * rows);
}

// An MNG that declares 262156 x 9 pixels.
QByteArray LongMng() {
  QByteArray header(28, '\0');
  qToBigEndian<quint32>(262156, header.data());
  qToBigEndian<quint32>(9, header.data() + 4);
  return QByteArray("\x8aMNG\r\n\x1a\n", 8) + PngChunk("MHDR", header) + PngChunk("MEND", {});
}

// An ICNS icon, as the installed writer makes one, else its header alone.
QByteArray Icns() {
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(qRgba(10, 200, 90, 255));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (QImageWriter::supportedImageFormats().contains("icns") && image.save(&buffer, "ICNS"))
    return bytes;
  return QByteArray("icns\0\0\0\x8bic08\0\0\0\x83", 16) + QByteArray(131, '\x7f');
}

// A GIF with no logical screen whose first frame starts 60000 pixels right: its decoder's
// canvas would be 60001 pixels wide.
QByteArray FarFrameGif() {
  return QByteArray::fromHex("4749463839610000000080000000000000ffffff"
                             "2c60ea00000100010000"
                             "0202440100"
                             "3b");
}

// --- Skins ---------------------------------------------------------------------------------

forms::Property Prop(const char *name, forms::Value value) {
  return {name, std::move(value)};
}

forms::Object Component(const QString &className, const QString &name,
                        std::vector<forms::Property> properties = {}) {
  forms::Object object;
  object.className = className;
  object.name = name;
  object.properties = std::move(properties);
  return object;
}

forms::Object Image(const QString &name, const char *graphicClass, const QByteArray &file,
                    int left = 0, int top = 0) {
  QByteArray data(1, static_cast<char>(qstrlen(graphicClass)));
  data += graphicClass + file;
  return Component(
      "TuImage", name,
      {Prop("Left", forms::Value::OfInteger(left)), Prop("Top", forms::Value::OfInteger(top)),
       Prop("Width", forms::Value::OfInteger(200)), Prop("Height", forms::Value::OfInteger(150)),
       Prop("Picture.Data", forms::Value::OfBinary(data))});
}

forms::Object Skin(std::vector<forms::Object> children,
                   std::vector<forms::Property> properties = {}) {
  forms::Object root = Component("TMainForm", "MainForm", std::move(properties));
  root.children = std::move(children);
  return root;
}

// Packs the skin's component stream with the real tool.
QString PackWithTool(const QString &title, const forms::Object &skin) {
  const QString dir = NewScratchSubdir("hostile");
  WriteFileBytes(dir + "/config.json", QJsonDocument(DemoConfig(title)).toJson());
  WriteFileBytes(dir + "/skin.bin", forms::WriteComponentStream(skin));
  const QString out = dir + "/VexaLauncher";
  const ToolRun run = RunPackTool({"--base", BareLauncher(), "--config", dir + "/config.json",
                                   "--skin", dir + "/skin.bin", "--out", out});
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  return out;
}

// --- Processes -----------------------------------------------------------------------------

QByteArray ProcFile(qint64 pid, const char *name) {
  return ReadFileBytes(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
}

// The process and every process it started, still running.
QList<qint64> ProcessTree(qint64 root) {
  QHash<qint64, QList<qint64>> children;
  for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool isPid = false;
    const qint64 pid = entry.toLongLong(&isPid);
    if (!isPid)
      continue;
    // "pid (name) state ppid ...": the name may hold anything, so read after its last ')'.
    const QByteArray stat = ProcFile(pid, "stat");
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 1)
      children[fields[1].toLongLong()] << pid;
  }
  QList<qint64> tree{root};
  for (qsizetype i = 0; i < tree.size(); ++i)
    tree << children.value(tree[i]);
  return tree;
}

// Peak resident memory of the process, from the kernel's high-water mark, in MiB.
qint64 PeakMiB(qint64 pid) {
  for (const QByteArray &line : ProcFile(pid, "status").split('\n'))
    if (line.startsWith("VmHWM:"))
      return line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024;
  return 0;
}

struct HostileRow {
  const char *label;
  QString title;
  forms::Object skin;
  // Trace texts that must appear, each with how many times.
  std::vector<std::pair<QString, int>> traced;
  // Bound on the summed peak memory of the launcher and the processes it started.
  qint64 boundMiB;
  // Bound on how many processes that makes.
  int boundProcesses;
};

std::vector<forms::Object> Repeated(int count, const std::function<forms::Object(int)> &make) {
  std::vector<forms::Object> objects;
  for (int i = 1; i <= count; ++i)
    objects.push_back(make(i));
  return objects;
}

} // namespace

// Bounds: a launcher with the design-time window and a few controls peaks near 60 MiB. The
// picture budget adds at most 128 MiB of decoded pixels, a picture's shape a transient byte a
// pixel (16 MiB for the largest), the two windows 8 MiB each on a full-HD screen: 256 MiB holds
// every row but the browsers'. Three browsers bring about five helper processes and 400 MiB of
// peaks summed over them, shared pages counted in each. Without the bounds these rows took
// gigabytes or did not start at all.
TEST(HostileSkins, EachStartsItsWindowWithinItsBoundsAndTracesWhatItLeftOut) {
  constexpr std::int64_t kMinInt64 = std::numeric_limits<std::int64_t>::min();
  const QByteArray large = LargeBlackPng();
  const HostileRow rows[] = {
      {"checkerboard alpha",
       QStringLiteral("棋盘皮肤"),
       Skin({Image("board", "TPngImage", CheckerboardPng(), -100, -100)}),
       {{"its shape is taken on", 1}},
       256,
       1},
      {"40 large pictures",
       QStringLiteral("大图皮肤"),
       Skin(Repeated(40,
                     [&](int i) {
                       return Image(QStringLiteral("big%1").arg(i), "TPngImage", large,
                                    (i % 8) * 100, (i / 8) * 80);
                     })),
       // 2048 x 2048 is 4 Mi pixels; the 32 Mi budget pays for eight.
       {{"past the skin's picture budget", 32}, {"skin: skipped big40.Picture.Data", 1}},
       256,
       1},
      {"a window 100000 pixels wide",
       QStringLiteral("巨窗皮肤"),
       Skin({Component("TuLable", "wide",
                       {Prop("Width", forms::Value::OfInteger(100000)),
                        Prop("Caption", forms::Value::OfText(QStringLiteral("宽")))})},
            {Prop("ClientWidth", forms::Value::OfInteger(100000)),
             Prop("ClientHeight", forms::Value::OfInteger(100000))}),
       {{"MainForm.ClientWidth = 100000 bounded to 1920", 1},
        {"MainForm.ClientHeight = 100000 bounded to 1080", 1},
        {"wide.Width = 100000 bounded to 1920", 1}},
       256,
       1},
      {"100 browsers",
       QStringLiteral("百浏览器皮肤"),
       Skin(Repeated(100,
                     [](int i) {
                       return Component("TuWebBrowser", QStringLiteral("web%1").arg(i),
                                        {Prop("Width", forms::Value::OfInteger(120)),
                                         Prop("Height", forms::Value::OfInteger(90))});
                     })),
       {{"TuWebBrowser (more than 3 browsers)", 97}},
       768,
       10},
      {"pictures in other formats or decoding larger than they say",
       QStringLiteral("格式皮肤"),
       Skin({Image("icns", "TPngImage", Icns()), Image("mng", "TPngImage", LongMng()),
             Image("tall", "TBitmap", TopDownBmp()), Image("far", "TGIFImage", FarFrameGif())}),
       {{"skin: skipped icns.Picture.Data", 1},
        {"skin: skipped mng.Picture.Data", 1},
        {"skin: skipped tall.Picture.Data", 1},
        {"skin: skipped far.Picture.Data", 1}},
       256,
       1},
      {"Font.Height at the 64-bit minimum",
       QStringLiteral("字号皮肤"),
       Skin({Component("TuLable", "huge",
                       {Prop("Font.Height", forms::Value::OfInteger(kMinInt64)),
                        Prop("Caption", forms::Value::OfText(QStringLiteral("字")))})}),
       {{"Font.Height = -9223372036854775808 bounded to 1000 pixels", 1}},
       256,
       1},
  };
  for (const HostileRow &row : rows) {
    SCOPED_TRACE(row.label);
    const QString launcher = PackWithTool(row.title, row.skin);
    EXPECT_LT(QFileInfo(launcher).size() - QFileInfo(BareLauncher()).size(), 256 * 1024);

    auto process = StartLauncher(launcher);
    QString trace;
    for (const QString &text : {kReady, kStartupRan}) {
      const bool seen = WaitForOutput(*process, text);
      trace += QString::fromUtf8(process->property("seen").toByteArray());
      ASSERT_TRUE(seen) << "no \"" << text.toStdString() << "\" in:\n" << trace.toStdString();
    }
    const QList<qint64> tree = ProcessTree(process->processId());
    qint64 peakMiB = 0;
    for (const qint64 pid : tree)
      peakMiB += PeakMiB(pid);
    std::cout << row.label << ": " << tree.size() << " processes, peak " << peakMiB << " MiB\n";
    EXPECT_GT(peakMiB, 0);
    EXPECT_LE(peakMiB, row.boundMiB);
    EXPECT_LE(tree.size(), row.boundProcesses);

    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    ASSERT_TRUE(process->waitForFinished(20000));
    trace += QString::fromUtf8(process->readAllStandardError());
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0);

    for (const auto &[text, times] : row.traced)
      EXPECT_EQ(trace.count(text), times) << text.toStdString() << " in:\n" << trace.toStdString();
    // Qt's complaint when a font size overflowed to nothing.
    EXPECT_FALSE(trace.contains("Pixel size <= 0")) << trace.toStdString();
    EXPECT_FALSE(trace.contains("BuildWindow:")) << trace.toStdString();
  }
}
