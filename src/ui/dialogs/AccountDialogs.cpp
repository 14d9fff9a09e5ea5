/*
 * Builds the three account dialogs: new-account registration, password change and password
 * recovery. Each builds its controls in code with fixed pixel positions and clears them on every
 * hide. Each one checks its fields when OK is pressed. The new-account dialog signs the fields and
 * posts them on a worker thread, then reads the service's answer back on the dialog's thread. The
 * two password dialogs hand a request struct to the Sender callback they were given.
 */
#include "ui/dialogs/AccountDialogs.h"

#include "common/Http.h"
#include "login/Registration.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>

#include <memory>

namespace vexa {
namespace {

constexpr int kEditLeft = 86;
constexpr int kLabelLeft = 16;
constexpr int kEditWidth = 240;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
// The whole registration exchange, connecting included.
constexpr std::chrono::seconds kRegistrationTimeLimit{30};

// A maxLength of zero or less leaves QLineEdit's default limit alone; hidden switches the edit to
// password echo.
QLineEdit *newEdit(QWidget *parent, const char *name, int maxLength = 0, bool hidden = false) {
  auto *edit = new QLineEdit(parent);
  edit->setObjectName(QLatin1String(name));
  if (maxLength > 0)
    edit->setMaxLength(maxLength);
  if (hidden)
    edit->setEchoMode(QLineEdit::Password);
  return edit;
}

// All buttons share one size, so placeButtons and the fixed move() calls can work from
// kButtonWidth and kButtonHeight.
QPushButton *newButton(QWidget *parent, const char *name, const QString &caption) {
  auto *button = new QPushButton(caption, parent);
  button->setObjectName(QLatin1String(name));
  button->resize(kButtonWidth, kButtonHeight);
  return button;
}

// Label and edit rows at fixed places, as the password dialogs draw them.
int placeRows(QWidget *parent, const std::initializer_list<std::pair<QString, QLineEdit *>> &rows,
              int top, int editLeft) {
  // Labels go at x 16, centred on their edit's height, and rows are 5 pixels apart; with top 10
  // and 21-pixel edits the rows sit at 10, 36, 62 and 88, and 114 is returned.
  for (const auto &[caption, edit] : rows) {
    auto *label = new QLabel(caption, parent);
    label->setBuddy(edit);
    edit->setGeometry(editLeft, top, 180, edit->sizeHint().height());
    label->adjustSize();
    label->move(16, top + (edit->height() - label->height()) / 2);
    top += edit->height() + 5;
  }
  return top;
}

void placeButtons(QWidget *dialog, QPushButton *ok, QPushButton *cancel) {
  // The two buttons straddle the dialog's centre with a 16-pixel gap; for a 309 by 164 dialog, OK
  // goes to (71, 131) and Cancel to (162, 131).
  const int top = dialog->height() - kButtonHeight - 8;
  ok->move(dialog->width() / 2 - kButtonWidth - 8, top);
  cancel->move(dialog->width() / 2 + 8, top);
  ok->setDefault(true);
  ok->setAutoDefault(true);
}

// Called from each hideEvent, so a dialog shown again starts empty, with buttons that an earlier
// submit disabled enabled again.
void resetDialog(const QList<QLineEdit *> &edits, QPushButton *ok, QPushButton *cancel) {
  for (QLineEdit *edit : edits)
    edit->clear();
  ok->setEnabled(true);
  cancel->setEnabled(true);
}

} // namespace

void ShowAccountMessage(QWidget *parent, const QString &caption, const QString &text,
                        QMessageBox::Icon icon) {
  // exec() runs a local event loop and returns only once the box is dismissed.
  QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
  box.exec();
}

// --- new account ---------------------------------------------------------------------------

TFrmNewAccount::TFrmNewAccount(TRegistrationTarget target, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint),
      target_(std::move(target)) {
  // Rows get their captions and sizes here, but only Layout positions them and decides which are
  // visible, so Layout must run before the dialog is shown.
  setObjectName(QStringLiteral("FrmNewAccount"));
  setWindowTitle(QStringLiteral("注册新帐号"));
  setFixedSize(365, 240);
  groupBox = new QGroupBox(QStringLiteral("账号信息"), this);
  groupBox->setGeometry(8, 8, 349, 200);
  rows_[0] = addRow(QStringLiteral("帐号"), edID = newEdit(groupBox, "edID", 20));
  rows_[1] = addRow(QStringLiteral("密码"), edPwd = newEdit(groupBox, "edPwd", 10, true));
  rows_[2] = addRow(QStringLiteral("确认密码"), edPwd1 = newEdit(groupBox, "edPwd1", 10, true));
  rows_[3] = addRow(QStringLiteral("姓名"), edName = newEdit(groupBox, "edName"));
  rows_[4] = addRow(QStringLiteral("问题"), edQ1 = newEdit(groupBox, "edQ1"));
  rows_[5] = addRow(QStringLiteral("答案"), edA1 = newEdit(groupBox, "edA1"));
  sbOK = newButton(this, "sbOK", QStringLiteral("确定"));
  BtnCancel = newButton(this, "BtnCancel", QStringLiteral("取消"));
  sbOK->move(192, 205);
  BtnCancel->move(278, 205);
  sbOK->setDefault(true);
  connect(sbOK, &QPushButton::clicked, this, &TFrmNewAccount::submit);
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::close);
}

TFrmNewAccount::~TFrmNewAccount() {
  if (request_) {
    request_->wait();
    delete request_;
  }
}

TFrmNewAccount::Row TFrmNewAccount::addRow(const QString &caption, QLineEdit *&edit) {
  auto *label = new QLabel(caption, groupBox);
  label->setBuddy(edit);
  edit->resize(kEditWidth, edit->sizeHint().height());
  return {label, edit};
}

// The account and both password rows are always shown. Each visible row sits 6 pixels below the
// one before it, starting at 16. With 21-pixel edits and only those three rows, the rows land at
// 16, 43 and 70, the group box becomes 103 high, the buttons move to y 119 and the dialog height
// becomes 152.
void TFrmNewAccount::Layout(bool showName, bool showQuestion) {
  const bool visible[6] = {true, true, true, showName, showQuestion, showQuestion};
  int y = 16;
  for (int i = 0; i < 6; ++i) {
    Row &row = rows_[i];
    row.label->setVisible(visible[i]);
    row.edit->setVisible(visible[i]);
    if (!visible[i])
      continue;
    row.label->adjustSize();
    row.edit->move(kEditLeft, y);
    row.label->move(kLabelLeft, y + (row.edit->height() - row.label->height()) / 2);
    y += row.edit->height() + 6;
  }
  // The buttons sit 22 pixels below where the next row would start, and the dialog shrinks or
  // grows to end 8 pixels under them.
  groupBox->resize(groupBox->width(), y + 6);
  sbOK->move(sbOK->x(), y + 22);
  BtnCancel->move(BtnCancel->x(), y + 22);
  setFixedSize(width(), sbOK->y() + sbOK->height() + 8);
  sbOK->setEnabled(true);
  BtnCancel->setEnabled(true);
}

void TFrmNewAccount::hideEvent(QHideEvent *event) {
  resetDialog({edID, edPwd, edPwd1, edName, edQ1, edA1}, sbOK, BtnCancel);
  QDialog::hideEvent(event);
}

bool TFrmNewAccount::validate() {
  // Puts focus on the offending edit before the modal message, so the player lands on the field to
  // correct.
  const auto refuse = [this](QLineEdit *edit, const QString &text) {
    edit->setFocus();
    ShowAccountMessage(this, QStringLiteral("提示信息"), text);
    return false;
  };
  // The length checks use trimmed text, but submit sends the untrimmed text, so surrounding spaces
  // pass the check and are still sent.
  const QString account = edID->text().trimmed();
  if (account.isEmpty())
    return refuse(edID, QStringLiteral("账号必须输入！"));
  if (account.size() < 4)
    return refuse(edID, QStringLiteral("账号长度必须大于4位！"));
  const QString password = edPwd->text().trimmed();
  if (password.isEmpty())
    return refuse(edPwd, QStringLiteral("密码不可为空！"));
  if (password.size() < 4)
    return refuse(edPwd, QStringLiteral("密码长度必须大于4位！"));
  // Compares the raw texts, so two passwords differing only in outer spaces count as different.
  if (edPwd->text() != edPwd1->text())
    return refuse(edPwd, QStringLiteral("两次密码输入不一致！"));
  return true;
}

void TFrmNewAccount::submit() {
  // A request still running blocks a second submission until its finished handler clears request_.
  if (request_ || !validate())
    return;
  // Hidden rows send empty values.
  const bool questionShown = !edQ1->isHidden();
  TRegistrationFields fields;
  // Each field is cut by AnsiCut to its own byte limit before it is signed and sent.
  fields.account = AnsiCut(edID->text(), kAccountBytes);
  fields.password = AnsiCut(edPwd->text(), kPasswordBytes);
  fields.question = questionShown ? AnsiCut(edQ1->text(), kQuestionBytes) : QString();
  fields.answer = questionShown ? AnsiCut(edA1->text(), kAnswerBytes) : QString();
  send(SignedRegistrationText(fields, target_.promoteId, target_.signingKey));
}

// The exchange runs on a thread of its own so the window keeps painting; a second OK waits
// for the answer to the first.
void TFrmNewAccount::send(const QString &text) {
  // The worker thread writes Outcome and the finished handler reads it only after the thread has
  // ended, so the two never touch it at the same time. The shared pointer keeps it alive for both
  // lambdas.
  struct Outcome {
    QByteArray body;
    QString error;
    bool failed = false;
  };
  auto outcome = std::make_shared<Outcome>();
  http::Options options;
  options.totalTimeout = kRegistrationTimeLimit;
  // Caps the answer at 64 KiB, and totalTimeout bounds the whole exchange at 30 seconds.
  options.maxBodyBytes = 64 * 1024;
  request_ =
      QThread::create([url = target_.url, body = RegistrationFormBody(text), options, outcome] {
        try {
          outcome->body = http::PostForm10(url, body, options).body;
        } catch (const std::exception &error) {
          outcome->failed = true;
          outcome->error = QString::fromLocal8Bit(error.what());
        }
      });
  sbOK->setEnabled(false);
  setCursor(Qt::BusyCursor);
  // Connected with this as context, so the handler runs on the dialog's thread, where it may touch
  // widgets. Clearing request_ re-enables submission and makes RequestUnderWay false.
  connect(request_, &QThread::finished, this, [this, outcome] {
    request_->deleteLater();
    request_ = nullptr;
    sbOK->setEnabled(true);
    unsetCursor();
    // Called last, after the busy state is undone, so the modal message that answer may show is
    // not shown with the busy cursor or a disabled OK.
    answer(outcome->body, outcome->error, outcome->failed);
  });
  request_->start();
}

void TFrmNewAccount::answer(const QByteArray &body, const QString &error, bool failed) {
  const auto show = [this](const QString &text) {
    ShowAccountMessage(this, QStringLiteral("提示"), text, QMessageBox::Critical);
  };
  // Transport failures are reported through RegistrationFailureText and the body is not read.
  if (failed) {
    show(RegistrationFailureText(error));
    return;
  }
  const TRegistrationAnswer result = ReadRegistrationAnswer(body);
  switch (result.kind) {
  // A Silent answer shows nothing and leaves the dialog open.
  case TRegistrationAnswer::Silent:
    return;
  case TRegistrationAnswer::Exists:
    show(result.text);
    edID->setFocus();
    return;
  case TRegistrationAnswer::Success:
    show(result.text);
    // Closing hides the dialog, and hideEvent then clears every field.
    close();
    return;
  case TRegistrationAnswer::NotJson:
  case TRegistrationAnswer::Other:
    show(result.text);
    return;
  }
}

// --- password change -----------------------------------------------------------------------

TFRMChangePWD::TFRMChangePWD(Sender send, QWidget *parent)
    : QDialog(parent, Qt::Tool), send_(std::move(send)) {
  setObjectName(QStringLiteral("FRMChangePWD"));
  setWindowTitle(QStringLiteral("修改密码"));
  setFixedSize(309, 164);
  edtID = newEdit(this, "edtID");
  edtOld = newEdit(this, "edtOld", 10, true);
  edtNew = newEdit(this, "edtNew", 10, true);
  edtNew1 = newEdit(this, "edtNew1", 10, true);
  placeRows(this,
            {{QStringLiteral("帐号"), edtID},
             {QStringLiteral("旧密码"), edtOld},
             {QStringLiteral("新密码"), edtNew},
             {QStringLiteral("确认新密码"), edtNew1}},
            10, 100);
  btnOK = newButton(this, "btnOK", QStringLiteral("提交"));
  BitBtn2 = newButton(this, "BitBtn2", QStringLiteral("取消"));
  placeButtons(this, btnOK, BitBtn2);
  connect(btnOK, &QPushButton::clicked, this, &TFRMChangePWD::submit);
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::close);
}

void TFRMChangePWD::hideEvent(QHideEvent *event) {
  resetDialog({edtID, edtOld, edtNew, edtNew1}, btnOK, BitBtn2);
  QDialog::hideEvent(event);
}

// Every check below uses trimmed text, but the request carries the raw text.
void TFRMChangePWD::submit() {
  const auto refuse = [this](const char *text) {
    ShowAccountMessage(this, QStringLiteral("提示"), QString::fromUtf8(text));
  };
  const QString oldPassword = edtOld->text().trimmed(), newPassword = edtNew->text().trimmed();
  if (edtID->text().trimmed().isEmpty())
    return refuse("帐号必须输入");
  if (oldPassword.isEmpty())
    return refuse("旧密码必须输入");
  // One message covers both an empty new password and a mismatched confirmation.
  if (newPassword.isEmpty() || edtNew->text() != edtNew1->text())
    return refuse("两次新密码必须输入且必须保持一致");
  if (oldPassword == newPassword)
    return refuse("密码修改时新旧密码不能完全一致");
  // OK stays disabled until the dialog is hidden, so each showing sends at most one request.
  btnOK->setEnabled(false);
  send_({edtID->text(), edtOld->text(), edtNew->text()});
}

// --- password recovery ---------------------------------------------------------------------

TfrmGetBackPwd::TfrmGetBackPwd(Sender send, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), send_(std::move(send)) {
  setObjectName(QStringLiteral("frmGetBackPwd"));
  setWindowTitle(QStringLiteral("找回密码"));
  setFixedSize(309, 246);
  edtID = newEdit(this, "edtID");
  edBtd = newEdit(this, "edBtd");
  edQ1 = newEdit(this, "edQ1");
  edA1 = newEdit(this, "edA1");
  edQ2 = newEdit(this, "edQ2");
  edA2 = newEdit(this, "edA2");
  edPwd = newEdit(this, "edPwd");
  placeRows(this,
            {{QStringLiteral("帐号"), edtID},
             {QStringLiteral("生日"), edBtd},
             {QStringLiteral("问题一"), edQ1},
             {QStringLiteral("答案一"), edA1},
             {QStringLiteral("问题二"), edQ2},
             {QStringLiteral("答案二"), edA2},
             {QStringLiteral("新的密码"), edPwd}},
            8, 90);
  btnOK = newButton(this, "btnOK", QStringLiteral("提交"));
  BitBtn2 = newButton(this, "BitBtn2", QStringLiteral("取消"));
  placeButtons(this, btnOK, BitBtn2);
  connect(btnOK, &QPushButton::clicked, this, &TfrmGetBackPwd::submit);
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::close);
}

void TfrmGetBackPwd::hideEvent(QHideEvent *event) {
  resetDialog({edtID, edBtd, edQ1, edA1, edQ2, edA2, edPwd}, btnOK, BitBtn2);
  QDialog::hideEvent(event);
}

void TfrmGetBackPwd::submit() {
  // The checks run in this order, so the first empty field in this list is the one reported: both
  // questions are checked before either answer.
  const std::pair<QLineEdit *, const char *> required[] = {
      {edtID, "帐号不能为空"},  {edBtd, "生日不能为空"}, {edQ1, "问题1不能为空"},
      {edQ2, "问题2不能为空"},  {edA1, "答案1不能为空"}, {edA2, "答案2不能为空"},
      {edPwd, "新密码不能为空"}};
  for (const auto &[edit, text] : required) {
    if (edit->text().trimmed().isEmpty()) {
      ShowAccountMessage(this, QStringLiteral("提示"), QString::fromUtf8(text));
      return;
    }
  }
  btnOK->setEnabled(false);
  // Brace initialisation fills the request's members in declaration order, so this argument order
  // must follow TGetBackPasswordRequest's member order.
  send_({edtID->text(), edPwd->text(), edBtd->text(), edA2->text(), edQ2->text(), edA1->text(),
         edQ1->text()});
}

} // namespace vexa
