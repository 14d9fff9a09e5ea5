// login-standin: a login server on loopback for demos and tests. It greets each connection
// with a challenge, checks the launcher's answer and sends result messages on command.
#include "StandIn.h"

#include "common/BuildKeys.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

// Printed to standard output on --help with exit 0, and to standard error with exit 2 after any
// option fails to parse.
const char kUsage[] =
    "usage: login-standin [--port N] [--bind 127.0.0.1|::1] [--greeting challenge|none|garbage]\n"
    "                     [--close-after-greeting] [--result-with-greeting ID:CODE] [--key TEXT]\n"
    "                     [--account NAME:PASSWORD:BIRTHDAY:Q1:A1:Q2:A2]...\n"
    "Listens on a loopback address (port 0 picks a free port) and prints\n"
    "\"listening on HOST:PORT\" first, then one JSON object per event. Commands on standard\n"
    "input, one a line, act on every open connection:\n"
    "  greet              send a new challenge\n"
    "  result ID CODE     send a result message, its header enciphered under the message key\n"
    "  send HEX           send these bytes as they are\n"
    "  flood N            send \"#\" and N bytes without ever closing the frame\n"
    "  close              close every connection\n"
    "  account NAME:PASSWORD:BIRTHDAY:Q1:A1:Q2:A2\n"
    "                     add or replace an account\n"
    "  lock NAME          lock an account\n"
    "Password change and recovery requests from a launcher are answered from the accounts\n"
    "(506/507, 508/509) and reported as \"account\" events.\n";

// Accepts exactly two colon-separated fields: "506:0" gives MessageId 506 and ResultCode 0, while
// "506", "506:x:1" or "70000:0" (too large for an unsigned short) leave a flag false and give
// nullopt.
std::optional<vexa::TMessageHeader> parseResult(const QString &text) {
  const QStringList parts = text.split(':');
  bool idOk = false, codeOk = false;
  vexa::TMessageHeader header;
  if (parts.size() == 2) {
    header.MessageId = parts[0].toUShort(&idOk);
    header.ResultCode = parts[1].toInt(&codeOk);
  }
  if (!idOk || !codeOk)
    return std::nullopt;
  return header;
}

// Skips the program name at index 0 and returns nullopt at the first failure. Only
// --close-after-greeting is a bare flag; every other option takes the next argument as its value.
// So an unknown option with nothing after it is reported as needing a value, while one followed by
// an argument consumes it and is reported as bad.
std::optional<standin::Options> parseOptions(const QStringList &arguments) {
  standin::Options options;
  options.messageKey = vexa::keys::defaultMessageKey;
  for (int i = 1; i < arguments.size(); ++i) {
    const QString &option = arguments[i];
    if (option == "--close-after-greeting") {
      options.closeAfterGreeting = true;
      continue;
    }
    if (i + 1 >= arguments.size()) {
      std::cerr << "login-standin: " << qPrintable(option) << " needs a value or is unknown\n";
      return std::nullopt;
    }
    const QString value = arguments[++i];
    bool ok = true;
    if (option == "--port") {
      const uint port = value.toUInt(&ok);
      // The range check rejects text that parses but does not fit a port, such as "70000"; the
      // cast below only matters when ok stays true.
      ok = ok && port <= 65535;
      options.port = static_cast<quint16>(port);
    } else if (option == "--bind") {
      // Only "localhost" is translated; text that is not an address gives a null QHostAddress,
      // which is not loopback and so is refused.
      options.bind = QHostAddress(value == "localhost" ? QStringLiteral("127.0.0.1") : value);
      if (!options.bind.isLoopback()) {
        std::cerr << "login-standin: refusing to listen on " << qPrintable(value)
                  << "; only loopback addresses are allowed\n";
        return std::nullopt;
      }
    } else if (option == "--greeting") {
      if (value == "challenge")
        options.greeting = standin::GreetingMode::Challenge;
      else if (value == "none")
        options.greeting = standin::GreetingMode::None;
      else if (value == "garbage")
        options.greeting = standin::GreetingMode::Garbage;
      else
        ok = false;
    } else if (option == "--result-with-greeting") {
      options.resultWithGreeting = parseResult(value);
      ok = options.resultWithGreeting.has_value();
    } else if (option == "--account") {
      ok = options.accounts.AddFromText(value);
    } else if (option == "--key") {
      options.messageKey = value.toLatin1();
    } else {
      ok = false;
    }
    if (!ok) {
      std::cerr << "login-standin: bad " << qPrintable(option) << " " << qPrintable(value) << "\n";
      return std::nullopt;
    }
  }
  return options;
}

QString hostForUrl(const QHostAddress &address) {
  const QString text = address.toString();
  return text.contains(':') ? '[' + text + ']' : text;
}

// Commands arrive on a thread of their own and run on the main thread; end of input only
// ends the reading.
void readCommands(standin::StandIn &standIn) {
  std::thread([&standIn] {
    std::string line;
    while (std::getline(std::cin, line)) {
      // Trimming strips the trailing carriage return of CRLF input and surrounding blanks, so a
      // blank line arrives as an empty command.
      const QString command = QString::fromStdString(line).trimmed();
      // The command is captured by value because the reader thread's line is overwritten on the
      // next read; the queued call runs RunCommand on the thread that owns standIn.
      QMetaObject::invokeMethod(
          &standIn, [&standIn, command] { standIn.RunCommand(command); }, Qt::QueuedConnection);
    }
  }).detach();
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList arguments = QCoreApplication::arguments();
  // Checked before option parsing, so help wins wherever it appears among the arguments.
  if (arguments.contains("--help") || arguments.contains("-h")) {
    std::cout << kUsage;
    return 0;
  }
  const std::optional<standin::Options> options = parseOptions(arguments);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  standin::StandIn standIn(*options);
  if (!standIn.Listen()) {
    std::cerr << "login-standin: cannot listen on " << qPrintable(options->bind.toString()) << ":"
              << options->port << "\n";
    return 1;
  }
  // Port() reports the port actually bound, so with --port 0 the printed line tells a harness
  // which free port was picked; the flush makes this line visible before any event when output is
  // piped.
  std::printf("listening on %s:%u\n", qPrintable(hostForUrl(options->bind)), standIn.Port());
  std::fflush(stdout);
  readCommands(standIn);
  return app.exec();
}
