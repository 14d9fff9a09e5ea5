// The account dialogs as a player uses them: registration against the real demo-operator (and
// a loopback peer for odd answers), password change and recovery through the application
// object against the real login-standin.
#include "ui/dialogs/AccountDialogs.h"
#include "LauncherHarness.h"
#include "app/ClientApp.h"
#include "common/BuildKeys.h"
#include "core/Globals.h"
#include "directory/ServerInfo.h"
#include "support/DemoOperatorProcess.h"
#include "support/MessageBoxReader.h"
#include "support/StandInProcess.h"

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <vector>

namespace vexa {
namespace {

using namespace test;

void Fill(const std::vector<std::pair<QLineEdit *, QString>> &edits) {
  for (const auto &[edit, text] : edits)
    edit->setText(text);
}

// --- registration ------------------------------------------------------------------------

class NewAccount : public ::testing::Test {
protected:
  // Builds a registration form for the given address with promote id 1001, which the request body
  // carries as promote_id; the key defaults to the build's registration signing key, and the
  // bad-signature test passes another one. The form is returned as a prvalue, so C++17 guaranteed
  // elision constructs it directly in the caller.
  TFrmNewAccount dialog(const QString &url, QByteArray key = keys::registrationSigningKey) {
    return TFrmNewAccount({url, 1001, key});
  }
  // Fills the three fields a test varies, plus fixed name, question and answer rows. The fixed
  // question and answer are what the HTTP test expects to find percent-encoded at the start of the
  // body.
  void fill(TFrmNewAccount &form, const QString &account, const QString &password,
            const QString &confirmation) {
    Fill({{form.edID, account},
          {form.edPwd, password},
          {form.edPwd1, confirmation},
          {form.edName, QStringLiteral("林小舟")},
          {form.edQ1, QStringLiteral("最喜欢的颜色")},
          {form.edA1, QStringLiteral("靛青")}});
  }
  // next(action) runs the action and returns the message box it raised, as caption, text and icon,
  // so a test can compare a whole box with one ShownBox.
  MessageBoxReader boxes;
};

TEST_F(NewAccount, LaysOutTheVisibleRowsAndLimitsTheEdits) {
  // Port 1 and key "k" are never used here, because nothing is clicked in this test.
  TFrmNewAccount form({"http://127.0.0.1:1/user/reg", 0, "k"});
  // The first argument shows the name row and the second the question and answer rows;
  // Layout(false, false) below hides edName, edQ1 and edA1.
  form.Layout(true, true);
  form.show();
  // Rows start at x 86 and y 16 and step by the edit height plus 6. For an edit 24 high the pitch
  // is 30, so edA1, the sixth row, sits at 16 + 5 * 30 = 166.
  const int editHeight = form.edID->height();
  EXPECT_EQ(form.edID->pos(), QPoint(86, 16));
  EXPECT_EQ(form.edPwd->pos(), QPoint(86, 16 + editHeight + 6));
  EXPECT_EQ(form.edA1->pos(), QPoint(86, 16 + 5 * (editHeight + 6)));
  // y is where a seventh row would start. The group box ends 6 below it, the OK button sits 22
  // below it, and the form is 8 taller than the button's bottom. With 24-high edits: y = 196, box
  // height 202, button y 218.
  const int y = 16 + 6 * (editHeight + 6);
  EXPECT_EQ(form.groupBox->height(), y + 6);
  EXPECT_EQ(form.sbOK->y(), y + 22);
  EXPECT_EQ(form.height(), form.sbOK->y() + form.sbOK->height() + 8);
  EXPECT_EQ(form.edID->maxLength(), 20);
  EXPECT_EQ(form.edPwd->maxLength(), 10);
  EXPECT_EQ(form.edPwd1->echoMode(), QLineEdit::Password);
  // Relies on the confirmation label being the third QLabel among the edit's siblings, and checks
  // both its text and its buddy.
  auto *label = qobject_cast<QLabel *>(form.edPwd1->parentWidget()->findChildren<QLabel *>()[2]);
  EXPECT_EQ(label->text(), QStringLiteral("确认密码"));
  EXPECT_EQ(label->buddy(), form.edPwd1);
  EXPECT_EQ(label->x(), 16);
  // The label is centred vertically on its edit: its top is offset by half the difference between
  // the two heights.
  EXPECT_EQ(label->y(), form.edPwd1->y() + (editHeight - label->height()) / 2);

  form.Layout(false, false);
  EXPECT_TRUE(form.edName->isHidden());
  EXPECT_TRUE(form.edQ1->isHidden());
  EXPECT_TRUE(form.edA1->isHidden());
  // With the name and question rows hidden only three rows remain, so the button moves up to 16 +
  // 3 pitches + 22.
  EXPECT_EQ(form.sbOK->y(), 16 + 3 * (editHeight + 6) + 22);
  EXPECT_EQ(form.height(), form.sbOK->y() + form.sbOK->height() + 8);
  EXPECT_EQ(form.windowTitle(), QStringLiteral("注册新帐号"));
}

TEST_F(NewAccount, RefusesInputByTheValidationTable) {
  // Nothing listens on this port, so any input that passes validation fails at the connection and
  // shows the sendFailed box instead of reaching a service.
  const RefusingLoopbackPort refusing;
  TFrmNewAccount form = dialog(refusing.url("/user/reg"));
  form.Layout(true, true);
  form.show();
  // Only the prefix is compared; the failure reason after it depends on the socket error.
  const QString sendFailed = QStringLiteral("注册失败, 原因:");
  struct Case {
    const char *account, *password, *confirmation;
    QString text;
    QLineEdit *focused;
  } cases[] = {
      {"   ", "abcd", "abcd", "账号必须输入！", form.edID},
      {" abc ", "abcd", "abcd", "账号长度必须大于4位！", form.edID},
      {"abcd", "  ", "  ", "密码不可为空！", form.edPwd},
      {"abcd", " abc", " abc", "密码长度必须大于4位！", form.edPwd},
      {"abcd", "abcd", "abce", "两次密码输入不一致！", form.edPwd},
      {"abcd", "  abcd  ", "abcd", "两次密码输入不一致！", form.edPwd},
      // These pass: four characters, and spaces kept around a password confirmed with them.
      {"abcd", "abcd", "abcd", sendFailed, nullptr},
      {"abcd", "  abcd  ", "  abcd  ", sendFailed, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.account + std::string("/") + c.password + "/" + c.confirmation);
    fill(form, c.account, c.password, c.confirmation);
    // Focus is parked on the last edit before each click. A refusal therefore has to move focus to
    // the offending field itself, and it cannot be left over from the previous case.
    form.edA1->setFocus();
    const ShownBox box = boxes.next([&] { form.sbOK->click(); });
    // Inputs that pass the checks end in a Critical box captioned 提示 from the failed send.
    // Refusals show an icon-less box captioned 提示信息 and focus the field, as the following lines
    // check.
    if (!c.focused) {
      EXPECT_EQ(box.caption, QStringLiteral("提示"));
      EXPECT_TRUE(box.text.startsWith(c.text)) << box.text.toStdString();
      EXPECT_EQ(box.icon, QMessageBox::Critical);
      continue;
    }
    EXPECT_EQ(box, (ShownBox{QStringLiteral("提示信息"), c.text, QMessageBox::NoIcon}));
    EXPECT_EQ(form.focusWidget(), c.focused);
  }
  // No case closes the dialog, and the OK button is usable again after each failed send.
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.sbOK->isEnabled());
}

TEST_F(NewAccount, RegistersWithTheDemoOperatorOnceOnly) {
  // The data directory is handed to the demo operator with --data; its accounts.db shows what the
  // service stored.
  QTemporaryDir site, data;
  DemoOperatorProcess server(site.path(), {"--data", data.path()});
  ASSERT_TRUE(server.started()) << server.errors().toStdString();
  TFrmNewAccount form = dialog(server.url("/user/reg"));
  // The service's answer is shown with the Critical icon even on success, the same as the refusal
  // below.
  const ShownBox success{QStringLiteral("提示"), QStringLiteral("注册成功。"),
                         QMessageBox::Critical};
  const ShownBox exists{QStringLiteral("提示"), QStringLiteral("注册失败，用户已存在"),
                        QMessageBox::Critical};

  form.Layout(true, true);
  form.show();
  // Fifteen characters: the service gets the first ten.
  fill(form, "pilot0042extras", "abcd", "abcd");
  EXPECT_EQ(boxes.next([&] { form.sbOK->click(); }), success);
  // The dialog hides after a success by itself, asynchronously, so the test polls for it.
  EXPECT_TRUE(WaitUntil([&] { return !form.isVisible(); }));
  // A successful registration clears the fields, which is why the second attempt has to fill them
  // again.
  EXPECT_TRUE(form.edID->text().isEmpty());
  QFile accounts(data.path() + "/accounts.db");
  ASSERT_TRUE(accounts.open(QIODevice::ReadOnly));
  // The stored record begins with the ten-character account name followed by a tab.
  EXPECT_TRUE(accounts.readAll().startsWith("pilot0042e\t"));

  form.Layout(true, true);
  form.show();
  // This name shares its first ten characters, "pilot0042e", with the first one, so the service
  // sees the same account and answers that it exists.
  fill(form, "pilot0042extra2", "wxyz", "wxyz");
  // Focus starts on the password field, so the check below shows that the dialog moved it to the
  // account field after the "exists" answer.
  form.edPwd->setFocus();
  EXPECT_EQ(boxes.next([&] { form.sbOK->click(); }), exists);
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.focusWidget(), form.edID);

  // Without the question rows the request still carries "question=" and "answer=" and is
  // signed over them.
  form.Layout(true, false);
  fill(form, "pilot0043", "abcd", "abcd");
  EXPECT_EQ(boxes.next([&] { form.sbOK->click(); }), success);
}

TEST_F(NewAccount, ShowsTheServicesOwnTextForABadSignature) {
  QTemporaryDir site;
  DemoOperatorProcess server(site.path());
  ASSERT_TRUE(server.started()) << server.errors().toStdString();
  // Any key other than the build's signing key yields a signature the service rejects. The box
  // then carries the service's own text, and the dialog stays open.
  TFrmNewAccount form = dialog(server.url("/user/reg"), "00000000000000000000000000000000");
  form.Layout(true, true);
  form.show();
  fill(form, "pilot0050", "abcd", "abcd");
  EXPECT_EQ(
      boxes.next([&] { form.sbOK->click(); }),
      (ShownBox{QStringLiteral("提示"), QStringLiteral("签名验证失败"), QMessageBox::Critical}));
  EXPECT_TRUE(form.isVisible());
}

// A peer on this thread: it can only answer while the dialog leaves the event loop running.
class OneAnswerServer {
public:
  explicit OneAnswerServer(QByteArray answer) : answer_(std::move(answer)) {
    // Listens on a free loopback port chosen by the system; url() reads that port back.
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      QTcpSocket *socket = server_.nextPendingConnection();
      QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] {
        // Bytes are accumulated because a request may arrive over several readyRead signals.
        request_ += socket->readAll();
        // Nothing is answered until the header block is complete, and only one answer is ever
        // sent.
        const qsizetype headerEnd = request_.indexOf("\r\n\r\n");
        if (headerEnd < 0 || answered_)
          return;
        const QByteArray lengthHeader = "Content-Length: ";
        const qsizetype at = request_.indexOf(lengthHeader);
        // Reads up to 8 bytes after the header name and cuts them at the first CR. For example,
        // "Content-Length: 123\r\nHos" gives "123" and therefore 123.
        const int length = request_.mid(at + lengthHeader.size(), 8).split('\r')[0].toInt();
        // Waits for the whole body: header end, plus 4 bytes for the blank line, plus the declared
        // length.
        if (request_.size() < headerEnd + 4 + length)
          return;
        answered_ = true;
        // The canned answer is written once, and closing the connection marks its end, in the
        // HTTP/1.0 manner.
        socket->write(answer_);
        socket->disconnectFromHost();
      });
    });
  }
  QString url() const {
    return QStringLiteral("http://127.0.0.1:%1/user/reg").arg(server_.serverPort());
  }
  // Everything received on the connection, headers and body, for the test to inspect afterwards.
  const QByteArray &request() const { return request_; }

private:
  QTcpServer server_;
  QByteArray answer_, request_;
  bool answered_ = false;
};

TEST_F(NewAccount, PostsAnHttp10FormWithoutBlockingTheWindowAndReadsANonJsonAnswer) {
  // The peer runs on the test's own thread, so any answer arriving proves the dialog kept the
  // event loop running. The HTML body is not JSON, so the dialog reports a connection failure.
  OneAnswerServer server("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>维护中</html>");
  TFrmNewAccount form = dialog(server.url());
  form.Layout(true, true);
  form.show();
  // The space in the account and the quote and asterisk in the password check form encoding: they
  // become %20, %22 and %2A.
  fill(form, "pilot 0060", "a\"b*", "a\"b*");
  EXPECT_EQ(
      boxes.next([&] { form.sbOK->click(); }),
      (ShownBox{QStringLiteral("提示"), QStringLiteral("连接服务器失败."), QMessageBox::Critical}));
  const QByteArray request = server.request();
  EXPECT_TRUE(request.startsWith("POST /user/reg HTTP/1.0\r\n")) << request.toStdString();
  EXPECT_TRUE(request.contains("Content-Type: application/x-www-form-urlencoded\r\n"));
  const QByteArray body = request.mid(request.indexOf("\r\n\r\n") + 4);
  // The fields appear in alphabetical order by name, with the fixed values appid 10001, game_id 1
  // and type 1, and sign comes last, after username.
  EXPECT_TRUE(body.startsWith("answer=%E9%9D%9B%E9%9D%92&appid=10001&game_id=1&"
                              "password=a%22b%2A&promote_id=1001&question=%E6%9C%80"))
      << body.toStdString();
  EXPECT_TRUE(body.contains("&type=1&username=pilot%200060&sign=")) << body.toStdString();
  EXPECT_TRUE(form.isVisible());
}

TEST_F(NewAccount, ReportsAFailedExchange) {
  const RefusingLoopbackPort refusing;
  TFrmNewAccount form = dialog(refusing.url("/user/reg"));
  form.Layout(true, true);
  form.show();
  fill(form, "pilot0070", "abcd", "abcd");
  const ShownBox box = boxes.next([&] { form.sbOK->click(); });
  EXPECT_TRUE(box.text.startsWith(QStringLiteral("注册失败, 原因:"))) << box.text.toStdString();
  // Something must follow the prefix, namely the reason for the failed exchange.
  EXPECT_GT(box.text.size(), QStringLiteral("注册失败, 原因:").size());
  EXPECT_TRUE(form.sbOK->isEnabled());
}

// --- password change and recovery ------------------------------------------------------------

TEST(PasswordDialogs, RefuseInputByTheirValidationTables) {
  MessageBoxReader boxes;
  std::vector<TChangePasswordRequest> changes;
  // The dialog hands each accepted request to this callback; recording them shows which clicks got
  // past the checks.
  TFRMChangePWD change([&](const TChangePasswordRequest &r) { changes.push_back(r); });
  change.show();
  const struct {
    // The checks trim their input: a blank account or old password is refused, and " same " counts
    // as equal to "same". This differs from registration, where surrounding spaces make the
    // passwords differ.
    const char *account, *old, *fresh, *confirmation, *text;
  } changeCases[] = {
      {" ", "old1", "new1", "new1", "帐号必须输入"},
      {"pilot", "  ", "new1", "new1", "旧密码必须输入"},
      {"pilot", "old1", " ", " ", "两次新密码必须输入且必须保持一致"},
      {"pilot", "old1", "new1", "new2", "两次新密码必须输入且必须保持一致"},
      {"pilot", " same ", "same", "same", "密码修改时新旧密码不能完全一致"},
  };
  for (const auto &c : changeCases) {
    Fill({{change.edtID, c.account},
          {change.edtOld, c.old},
          {change.edtNew, c.fresh},
          {change.edtNew1, c.confirmation}});
    EXPECT_EQ(boxes.next([&] { change.btnOK->click(); }),
              (ShownBox{QStringLiteral("提示"), QString::fromUtf8(c.text), QMessageBox::NoIcon}));
  }
  // No refused input reached the callback.
  EXPECT_TRUE(changes.empty());
  // Values that pass are sent exactly as typed, with their spaces kept.
  Fill({{change.edtID, " pilot"},
        {change.edtOld, "old1 "},
        {change.edtNew, " new1"},
        {change.edtNew1, " new1"}});
  change.btnOK->click();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].account, QStringLiteral(" pilot"));
  EXPECT_EQ(changes[0].oldPassword, QStringLiteral("old1 "));
  EXPECT_EQ(changes[0].newPassword, QStringLiteral(" new1"));
  // The button stays disabled after sending until the dialog is closed. Closing re-enables it and
  // clears the old password.
  EXPECT_FALSE(change.btnOK->isEnabled());
  change.close();
  EXPECT_TRUE(change.btnOK->isEnabled());
  EXPECT_TRUE(change.edtOld->text().isEmpty());

  std::vector<TGetBackPasswordRequest> recoveries;
  TfrmGetBackPwd recovery([&](const TGetBackPasswordRequest &r) { recoveries.push_back(r); });
  recovery.show();
  // The seven required fields in the order the dialog checks them; texts[i] is the refusal for
  // order[i].
  QLineEdit *const order[] = {recovery.edtID, recovery.edBtd, recovery.edQ1, recovery.edQ2,
                              recovery.edA1,  recovery.edA2,  recovery.edPwd};
  const char *const texts[] = {"帐号不能为空",  "生日不能为空",  "问题1不能为空", "问题2不能为空",
                               "答案1不能为空", "答案2不能为空", "新密码不能为空"};
  // Every field starts blank after trimming. Each click reports the first blank field, and then
  // that field is filled with "v<i> " so the next click reaches the next check.
  for (QLineEdit *edit : order)
    edit->setText(QStringLiteral(" "));
  for (size_t i = 0; i < std::size(order); ++i) {
    EXPECT_EQ(boxes.next([&] { recovery.btnOK->click(); }),
              (ShownBox{QStringLiteral("提示"), QString::fromUtf8(texts[i]), QMessageBox::NoIcon}));
    order[i]->setText(QStringLiteral("v%1 ").arg(i));
  }
  // All seven fields are filled now, so this click sends one request, again with the spaces kept.
  recovery.btnOK->click();
  ASSERT_EQ(recoveries.size(), 1u);
  const TGetBackPasswordRequest &sent = recoveries[0];
  EXPECT_EQ(QStringList({sent.account, sent.birthday, sent.question1, sent.question2, sent.answer1,
                         sent.answer2, sent.newPassword}),
            QStringList({"v0 ", "v1 ", "v2 ", "v3 ", "v4 ", "v5 ", "v6 "}));
  EXPECT_FALSE(recovery.btnOK->isEnabled());
}

class AccountLink : public ::testing::Test {
protected:
  // Each test starts from clean globals with a launcher on the local list. Its start-up timer is
  // stopped and busy is cleared, so only the test drives it.
  void SetUp() override {
    ResetSharedVariables();
    g_sTitle = kLauncherTitle;
    launcher_ = std::make_unique<TestLauncher>(QStringList{"local"});
    app().startupTimer.stop();
    app().busy = false;
    standIn_.command("account lockme:pw1234:20000202:q1:a1:q2:a2");
    standIn_.command("lock lockme");
    app().loginSocket.ConnectLoginServer(QStringLiteral("127.0.0.1"), standIn_.port());
    ASSERT_TRUE(standIn_.waitForEvents("answer", 1)) << standIn_.transcript();
  }
  void TearDown() override {
    // The launcher is destroyed before the globals are reset.
    launcher_.reset();
    ResetSharedVariables();
  }
  TuClientApp &app() { return launcher_->app(); }

  // The account record reads, colon-separated, account:password:birthday:question 1:answer
  // 1:question 2:answer 2, as the recovery cases use it. Declared before launcher_, standIn_ is
  // constructed first and destroyed after it.
  StandInProcess standIn_{{"--account", "pilot01:harbor7:19990101:猫的名字:团团:颜色:靛青"}};
  std::unique_ptr<TestLauncher> launcher_;
  MessageBoxReader boxes;
};

TEST_F(AccountLink, RegisterCommandUsesTheConfiguredServiceHostAndTheDirectoryOptions) {
  QTemporaryDir site, data;
  DemoOperatorProcess server(site.path(), {"--data", data.path()});
  ASSERT_TRUE(server.started()) << server.errors().toStdString();
  // The registration form takes its service address from this configured value, so pointing it at
  // the demo operator lets the registration succeed there.
  ASSERT_TRUE(g_ExeInfo.sConfigAddress.assign(server.url("/config/launcher.ini").toLatin1()));
  // With IDShowQS off, the form opens without the question rows but keeps the name row.
  app().serverInfo->IDShowQS = false;

  app().ShowNewAccount();
  TFrmNewAccount &form = *app().newAccountForm;
  ASSERT_TRUE(form.isVisible());
  EXPECT_TRUE(form.edQ1->isHidden());
  EXPECT_FALSE(form.edName->isHidden());
  Fill({{form.edID, "pilot0101"}, {form.edPwd, "abcd"}, {form.edPwd1, "abcd"}});
  EXPECT_EQ(
      boxes.next([&] { form.sbOK->click(); }),
      (ShownBox{QStringLiteral("提示"), QStringLiteral("注册成功。"), QMessageBox::Critical}));
  EXPECT_TRUE(WaitUntil([&] { return !form.isVisible(); }));
}

TEST_F(AccountLink, PasswordChangeReachesEveryAnswer) {
  app().ShowChangePassword();
  TFRMChangePWD &form = *app().changePasswordForm;
  ASSERT_TRUE(form.isVisible());
  const auto submit = [&](const char *account, const char *old, const char *fresh) {
    Fill({{form.edtID, account}, {form.edtOld, old}, {form.edtNew, fresh}, {form.edtNew1, fresh}});
    return boxes.next([&] { form.btnOK->click(); });
  };
  // Answers from the login server are captioned 提示信息, while the dialog's own refusals use 提示.
  const auto box = [](const char *text) {
    return ShownBox{QStringLiteral("提示信息"), QString::fromUtf8(text), QMessageBox::NoIcon};
  };
  EXPECT_EQ(submit("nobody", "harbor7", "harbor8"), box("输入的帐号不存在！！！"));
  EXPECT_TRUE(form.btnOK->isEnabled());
  EXPECT_EQ(submit("lockme", "pw1234", "pw5678"), box("此帐号被锁定！"));
  EXPECT_EQ(submit("pilot01", "harbor6", "harbor8"), box("输入的原始密码不正确！"));
  EXPECT_EQ(submit("pilot01", "harbor7", "abc"), box("输入的新密码长度小于四位！"));
  EXPECT_TRUE(form.isVisible());
  // Only success hides the dialog, and its button is re-enabled for the next time it opens.
  EXPECT_EQ(submit("pilot01", "harbor7", "harbor8"), box("密码修改成功。"));
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(form.btnOK->isEnabled());

  // The stand-in took the new password.
  app().ShowChangePassword();
  // "harbor8" is accepted as the old password, so the first change was stored.
  EXPECT_EQ(submit("pilot01", "harbor8", "harbor9"), box("密码修改成功。"));
  for (const QJsonObject &event : standIn_.events("account"))
    EXPECT_EQ(event.value("request").toString(), QStringLiteral("change"));
  EXPECT_FALSE(QByteArray::fromStdString(standIn_.transcript()).contains("harbor"));
}

TEST_F(AccountLink, PasswordRecoveryReachesEveryAnswer) {
  app().ShowGetBackPassword();
  TfrmGetBackPwd &form = *app().getBackPasswordForm;
  ASSERT_TRUE(form.isVisible());
  struct Case {
    const char *account, *birthday, *q1, *a1, *q2, *a2, *password;
    QString text;
  } cases[] = {
      {"nobody", "19990101", "猫的名字", "团团", "颜色", "靛青", "newpass",
       "输入的帐号不存在！！！"},
      {"lockme", "20000202", "q1", "a1", "q2", "a2", "newpass",
       "此帐号被锁定！！！\r请稍候三分钟再重新执行此操作。"},
      {"pilot01", "19990102", "猫的名字", "团团", "颜色", "靛青", "newpass", "未知错误！"},
      {"pilot01", "19990101", "狗的名字", "团团", "颜色", "靛青", "newpass",
       "问题答案不正确！！！"},
      {"pilot01", "19990101", "猫的名字", "圆圆", "颜色", "靛青", "newpass",
       "答案输入不正确！！！"},
  };
  for (const Case &c : cases) {
    Fill({{form.edtID, c.account},
          {form.edBtd, c.birthday},
          {form.edQ1, c.q1},
          {form.edA1, c.a1},
          {form.edQ2, c.q2},
          {form.edA2, c.a2},
          {form.edPwd, c.password}});
    // Failures show the Critical icon; the success below shows none.
    EXPECT_EQ(boxes.next([&] { form.btnOK->click(); }),
              (ShownBox{QStringLiteral("提示信息"), c.text, QMessageBox::Critical}))
        << c.account;
    EXPECT_TRUE(form.btnOK->isEnabled());
    EXPECT_TRUE(form.isVisible());
  }
  // The last case left a wrong first answer. Correcting the first question and answer makes all
  // fields match the record.
  form.edQ1->setText(QStringLiteral("猫的名字"));
  form.edA1->setText(QStringLiteral("团团"));
  EXPECT_EQ(boxes.next([&] { form.btnOK->click(); }),
            (ShownBox{QStringLiteral("提示信息"), QStringLiteral("密码找回成功。"),
                      QMessageBox::NoIcon}));
  EXPECT_FALSE(form.isVisible());

  // The recovered password is the account's password now.
  app().ShowChangePassword();
  TFRMChangePWD &change = *app().changePasswordForm;
  Fill({{change.edtID, "pilot01"},
        {change.edtOld, "newpass"},
        {change.edtNew, "harbor1"},
        {change.edtNew1, "harbor1"}});
  EXPECT_EQ(boxes.next([&] { change.btnOK->click(); }).text, QStringLiteral("密码修改成功。"));
}

TEST_F(AccountLink, ResultMessagesWithoutAnOpenDialogStillShowTheirText) {
  EXPECT_EQ(boxes.next([&] { standIn_.command("result 506 0"); }),
            (ShownBox{QStringLiteral("提示信息"), QStringLiteral("密码修改成功。"),
                      QMessageBox::NoIcon}));
  EXPECT_EQ(boxes.next([&] { standIn_.command("result 505 0"); }).text,
            QStringLiteral("帐号 \"\" 已被其他的玩家使用了。\r请选择其它帐号名注册。"));
  EXPECT_EQ(
      boxes.next([&] { standIn_.command("result 509 2"); }),
      (ShownBox{QStringLiteral("提示信息"), QStringLiteral("未知错误！"), QMessageBox::Critical}));
  // An id outside the tables shows nothing.
  standIn_.command("result 510 0");
  // The box from 504 is the fourth overall, so 510 showed none.
  standIn_.command("result 504 0");
  ASSERT_TRUE(WaitUntil([&] { return boxes.shown().size() == 4; }));
  EXPECT_TRUE(boxes.shown().back().text.startsWith(QStringLiteral("您的帐号创建成功。\r")));
}

} // namespace
} // namespace vexa
