// The registration request (cuts, order, signature, form encoding, answer reading) and the
// account requests and result messages of the login link.
#include "login/AccountMessages.h"
#include "login/AlphabetCodec.h"
#include "login/Registration.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace vexa {
namespace {

// The expected sign value below is an HMAC under this exact key text, so changing it changes that
// digest.
const QByteArray kTestKey = "0123456789abcdef0123456789abcdef";

// AnsiCut counts bytes in a double-byte code page and keeps only whole characters. With six
// two-byte characters, capacity 10 keeps five, and 11 also keeps five because the sixth needs
// bytes 11 and 12. "a最喜" with 4 keeps "a最", 3 bytes. Spaces are kept and not trimmed, and an empty
// text stays empty.
TEST(Registration, CutsFieldsAtAnsiBytesWithoutSplittingACharacter) {
  struct Case {
    QString text;
    int bytes;
    QString expected;
  } cases[] = {
      {QStringLiteral("pilot00001xyzab"), kAccountBytes, QStringLiteral("pilot00001")},
      {QStringLiteral("  ab  "), kPasswordBytes, QStringLiteral("  ab  ")},
      {QStringLiteral("最喜欢的颜色"), 10, QStringLiteral("最喜欢的颜")},
      {QStringLiteral("最喜欢的颜色"), 11, QStringLiteral("最喜欢的颜")},
      {QStringLiteral("a最喜"), 4, QStringLiteral("a最")},
      {QString(), kAnswerBytes, QString()},
  };
  for (const Case &c : cases)
    EXPECT_EQ(AnsiCut(c.text, c.bytes), c.expected) << c.text.toStdString() << " " << c.bytes;
}

// The fixed parameters appid=10001, game_id=1 and type=1 are added, and promote_id comes from the
// 1001 argument. All parameters are sorted by name and joined with '&', and sign is appended last,
// outside the sort.
TEST(Registration, SignsTheSortedParametersWithEachChineseCharacterAsQuestionMark) {
  const TRegistrationFields fields{AnsiCut(QStringLiteral("pilot00001xyzab"), kAccountBytes),
                                   QStringLiteral("pw 12"), QStringLiteral("最喜欢的颜色"),
                                   QStringLiteral("靛青")};
  // The account is cut to its ten bytes before signing, so "xyzab" never enters the signed text.
  const QString text = SignedRegistrationText(fields, 1001, kTestKey);
  // Computed apart with: openssl dgst -sha1 -hmac KEY over the text with "?" for each
  // Chinese character.
  EXPECT_EQ(text,
            QStringLiteral("answer=靛青&appid=10001&game_id=1&password=pw 12&"
                           "promote_id=1001&question=最喜欢的颜色&type=1&"
                           "username=pilot00001&sign=48bf0fa0d1e233563f6d2830305af80e9603db9e"));
}

// The returned text keeps the password for sending, while the trace shows it as "***" and leaves
// the answer out entirely.
TEST(Registration, TraceKeepsThePasswordAndTheAnswerOut) {
  test::LogCapture trace("launcher.trace");
  const QString text =
      SignedRegistrationText({QStringLiteral("pilot00002"), QStringLiteral("s3cretPw"),
                              QStringLiteral("最喜欢的颜色"), QStringLiteral("hiddenAnswer")},
                             1001, kTestKey);
  // Asserting that the secret is really in the text makes its absence from the trace a result of
  // masking and not of a missing field.
  ASSERT_TRUE(text.contains(QStringLiteral("password=s3cretPw")));
  EXPECT_TRUE(trace.saw(QStringLiteral("username=pilot00002")));
  EXPECT_TRUE(trace.saw(QStringLiteral("password=***")));
  EXPECT_FALSE(trace.saw(QStringLiteral("s3cretPw")));
  EXPECT_FALSE(trace.saw(QStringLiteral("hiddenAnswer")));
}

// The sort ignores case: "Apple=1" falls between "appid" and "game_id", where an ordinal sort
// would put it first. Empty question and answer still appear as bare "question=" and "answer=".
TEST(Registration, SortsParametersTheSameWhateverTheirCase) {
  QStringList parameters =
      RegistrationParameters({QStringLiteral("Zed"), QStringLiteral("x"), {}, {}}, 7);
  parameters.append(QStringLiteral("Apple=1"));
  SortParameters(parameters);
  EXPECT_EQ(parameters, QStringList({"answer=", "appid=10001", "Apple=1", "game_id=1", "password=x",
                                     "promote_id=7", "question=", "type=1", "username=Zed"}));
}

// Text before the first '=' is kept raw, as the space in "a b=" shows. After it, '=', '&', '+',
// '~', '!', '$', quotes and parentheses stay. Space, tab, DEL and "*<>#%{}|\^[]`" become %XX, and
// non-ASCII characters become their UTF-8 bytes.
TEST(Registration, PercentEncodesEverythingAfterTheFirstEqualsSign) {
  struct Case {
    QString text;
    QByteArray body;
  } cases[] = {
      {QStringLiteral("answer=a b&appid=1"), "answer=a%20b&appid=1"},
      {QStringLiteral("a=\"*<>#%{}|\\^[]`"), "a=%22%2A%3C%3E%23%25%7B%7D%7C%5C%5E%5B%5D%60"},
      {QStringLiteral("a=x+y=z&b~!$'()"), "a=x+y=z&b~!$'()"},
      {QStringLiteral("a=\t\x7f"), "a=%09%7F"},
      {QStringLiteral("a b=靛"), "a b=%E9%9D%9B"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(RegistrationFormBody(c.text), c.body) << c.text.toStdString();
}

// Only an http or https address gives its host and port, with the scheme lower-cased. Its path and
// query are replaced by /user/reg. A bare host, any other scheme, or an empty text falls back to
// the default service.
TEST(Registration, TakesTheServiceHostFromAnHttpConfigurationAddress) {
  const QString fallback = QString::fromLatin1(kDefaultAccountService) + "/user/reg";
  struct Case {
    QString configured, url;
  } cases[] = {
      {"http://127.0.0.1:8123/config", "http://127.0.0.1:8123/user/reg"},
      {"HTTPS://accounts.example.test/a/b?c=d", "https://accounts.example.test/user/reg"},
      {"accounts.example.test", fallback},
      {"ftp://accounts.example.test/", fallback},
      {"", fallback},
  };
  for (const Case &c : cases)
    EXPECT_EQ(RegistrationUrl(c.configured), c.url) << c.configured.toStdString();
}

// An empty body is Silent with no text, and a non-JSON body gets a fixed connection-failure text.
// Two known msg texts select Exists or Success, each shown with its own text. Any other msg passes
// through as Other, and JSON without msg is Other with empty text.
TEST(Registration, ReadsTheServiceAnswer) {
  using A = TRegistrationAnswer;
  struct Case {
    QByteArray body;
    A::Kind kind;
    QString text;
  } cases[] = {
      {"", A::Silent, ""},
      {"<html>busy</html>", A::NotJson, "连接服务器失败."},
      {R"({"msg": "注册成功，但用户已存在"})", A::Exists, "注册失败，用户已存在"},
      {R"({"msg": "注册成功"})", A::Success, "注册成功。"},
      {R"({"msg": "签名错误"})", A::Other, "签名错误"},
      {R"({"code": 3})", A::Other, ""},
  };
  for (const Case &c : cases) {
    const A answer = ReadRegistrationAnswer(c.body);
    EXPECT_EQ(answer.kind, c.kind) << c.body.toStdString();
    EXPECT_EQ(answer.text, c.text) << c.body.toStdString();
  }
  EXPECT_EQ(RegistrationFailureText("HTTP status 500"),
            QStringLiteral("注册失败, 原因:HTTP status 500"));
}

// Neither the encoded new password nor the frame characters '#' and '!' appear in the payload, so
// it can sit inside a frame body.
TEST(AccountRequests, RoundTripWithoutAnyPasswordInTheClear) {
  const TMessageCoder coder("request-test-key");
  const TGetBackPasswordRequest recovery{QStringLiteral("pilot01"),  QStringLiteral("新密码abc"),
                                         QStringLiteral("19990101"), QStringLiteral("团团"),
                                         QStringLiteral("第一只猫"), QStringLiteral("靛青"),
                                         QStringLiteral("颜色")};
  const QByteArray payload = GetBackPasswordPayload(recovery, coder);
  EXPECT_FALSE(payload.contains(EncodeUtf8Text(recovery.newPassword)));
  EXPECT_FALSE(payload.contains("#") || payload.contains("!"));
  const auto read = ReadAccountRequest(payload, coder);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->messageId, kGetBackPasswordRequest);
  const TGetBackPasswordRequest back = AsGetBackPassword(*read);
  EXPECT_EQ(back.account, recovery.account);
  EXPECT_EQ(back.newPassword, recovery.newPassword);
  EXPECT_EQ(back.question1, recovery.question1);
  EXPECT_EQ(back.answer2, recovery.answer2);

  // Leading and trailing spaces in " old1 " must survive the round trip exactly.
  const TChangePasswordRequest change{"pilot01", " old1 ", "new-pass"};
  const QByteArray changePayload = ChangePasswordPayload(change, coder);
  for (const QString &password : {change.oldPassword, change.newPassword}) {
    // Both the raw UTF-8 form and the alphabet-encoded form are searched, so neither encoding of a
    // password is sent in the clear.
    EXPECT_FALSE(changePayload.contains(password.toUtf8()));
    EXPECT_FALSE(changePayload.contains(EncodeUtf8Text(password)));
  }
  const auto readChange = ReadAccountRequest(changePayload, coder);
  ASSERT_TRUE(readChange);
  EXPECT_EQ(readChange->messageId, kChangePasswordRequest);
  EXPECT_EQ(AsChangePassword(*readChange).oldPassword, change.oldPassword);
  EXPECT_EQ(AsChangePassword(*readChange).newPassword, change.newPassword);

  // Another key reads neither the header nor the passwords.
  EXPECT_FALSE(ReadAccountRequest(changePayload, TMessageCoder("another-key")));
  // A payload cut to 60 bytes is rejected as a whole.
  EXPECT_FALSE(ReadAccountRequest(changePayload.left(60), coder));
}

// Ids 504, 506 and 508 close their dialog, and 505, 507 and 509 re-enable it. Only 509 shows the
// error icon. Unlisted codes of 505 get the generic text with "Code: n" appended, 507's 3 and -3
// share one text, and 509's 1 and 2 share another.
TEST(ResultMessages, EveryTextOfTheTables) {
  struct Case {
    quint16 id;
    qint32 code;
    TResultNotice::Action action;
    QString text;
    bool errorIcon;
  } cases[] = {
      {504, 0, TResultNotice::CloseNewAccount,
       "您的帐号创建成功。\r请妥善保管您的帐号和密码，\r并且不要因任何原因把帐号和密码告诉任何其他"
       "人。",
       false},
      {505, -2, TResultNotice::EnableNewAccount, "此帐号名被禁止使用！", false},
      {505, 0, TResultNotice::EnableNewAccount,
       "帐号 \"\" 已被其他的玩家使用了。\r请选择其它帐号名注册。", false},
      {505, 1, TResultNotice::EnableNewAccount, "验证码输入错误，请重新输入！！！", false},
      {505, 7, TResultNotice::EnableNewAccount,
       "帐号创建失败，请确认帐号是否包括空格、及非法字符！Code: 7", false},
      {505, -3, TResultNotice::EnableNewAccount,
       "帐号创建失败，请确认帐号是否包括空格、及非法字符！Code: -3", false},
      {506, 0, TResultNotice::ClosePasswordChange, "密码修改成功。", false},
      {507, -2, TResultNotice::EnablePasswordChange, "此帐号被锁定！", false},
      {507, -1, TResultNotice::EnablePasswordChange, "输入的原始密码不正确！", false},
      {507, 0, TResultNotice::EnablePasswordChange, "输入的帐号不存在！！！", false},
      {507, 3, TResultNotice::EnablePasswordChange, "输入的新密码长度小于四位！", false},
      {507, -3, TResultNotice::EnablePasswordChange, "输入的新密码长度小于四位！", false},
      {508, 0, TResultNotice::CloseRecovery, "密码找回成功。", false},
      {509, -3, TResultNotice::EnableRecovery, "答案输入不正确！！！", true},
      {509, -2, TResultNotice::EnableRecovery, "此帐号被锁定！！！\r请稍候三分钟再重新执行此操作。",
       true},
      {509, -1, TResultNotice::EnableRecovery, "问题答案不正确！！！", true},
      {509, 0, TResultNotice::EnableRecovery, "输入的帐号不存在！！！", true},
      {509, 1, TResultNotice::EnableRecovery, "未知错误！", true},
      {509, 2, TResultNotice::EnableRecovery, "未知错误！", true},
  };
  for (const Case &c : cases) {
    TMessageHeader header;
    header.MessageId = c.id;
    header.ResultCode = c.code;
    // An empty name leaves the quotes empty in the 505 code-0 text.
    const auto notice = ResultNotice(header, QString());
    ASSERT_TRUE(notice) << c.id;
    EXPECT_EQ(notice->action, c.action) << c.id << "/" << c.code;
    EXPECT_EQ(notice->text, c.text) << c.id << "/" << c.code;
    EXPECT_EQ(notice->errorIcon, c.errorIcon) << c.id << "/" << c.code;
  }
  // A default header gets the code-0 text of 505, and the account name is placed between its
  // quotes.
  TMessageHeader named;
  named.MessageId = 505;
  EXPECT_EQ(ResultNotice(named, "pilot01")->text,
            QStringLiteral("帐号 \"pilot01\" 已被其他的玩家使用了。\r请选择其它帐号名注册。"));
  // Ids outside 504 to 509 give no notice, including the neighbours 503 and 510.
  for (const quint16 id : {0, 503, 510, 65535}) {
    TMessageHeader other;
    other.MessageId = id;
    EXPECT_FALSE(ResultNotice(other, QString())) << id;
  }
}

} // namespace
} // namespace vexa
