#pragma once
// The account dialogs: a new account over the account service's HTTP interface, and password
// change and recovery requests handed to the login link.
#include "login/AccountMessages.h"

#include <QByteArray>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <functional>
#include <utility>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QThread;

namespace vexa {

// A message box with an OK button, shown modally over parent.
void ShowAccountMessage(QWidget *parent, const QString &caption, const QString &text,
                        QMessageBox::Icon icon = QMessageBox::NoIcon);

struct TRegistrationTarget {
  QString url; // the registration address
  int promoteId = 0;
  QByteArray signingKey;
};

class TFrmNewAccount : public QDialog {
  Q_OBJECT
public:
  explicit TFrmNewAccount(TRegistrationTarget target, QWidget *parent = nullptr);
  ~TFrmNewAccount() override; // waits for a request under way

  // Shows or hides the name and the question/answer rows and places the controls.
  void Layout(bool showName, bool showQuestion);
  bool RequestUnderWay() const { return request_ != nullptr; }
  void setTarget(TRegistrationTarget target) { target_ = std::move(target); }

  QGroupBox *groupBox;
  QLineEdit *edID, *edPwd, *edPwd1, *edName, *edQ1, *edA1;
  QPushButton *sbOK, *BtnCancel;

protected:
  void hideEvent(QHideEvent *event) override;

private:
  struct Row {
    QLabel *label;
    QLineEdit *edit;
  };
  Row addRow(const QString &caption, QLineEdit *&edit);
  void submit();
  bool validate();
  void send(const QString &text);
  void answer(const QByteArray &body, const QString &error, bool failed);

  TRegistrationTarget target_;
  Row rows_[6];
  QThread *request_ = nullptr;
};

class TFRMChangePWD : public QDialog {
  Q_OBJECT
public:
  using Sender = std::function<void(const TChangePasswordRequest &)>;
  explicit TFRMChangePWD(Sender send, QWidget *parent = nullptr);

  QLineEdit *edtID, *edtOld, *edtNew, *edtNew1;
  QPushButton *btnOK, *BitBtn2;

protected:
  void hideEvent(QHideEvent *event) override;

private:
  void submit();
  Sender send_;
};

class TfrmGetBackPwd : public QDialog {
  Q_OBJECT
public:
  using Sender = std::function<void(const TGetBackPasswordRequest &)>;
  explicit TfrmGetBackPwd(Sender send, QWidget *parent = nullptr);

  QLineEdit *edtID, *edBtd, *edQ1, *edA1, *edQ2, *edA2, *edPwd;
  QPushButton *btnOK, *BitBtn2;

protected:
  void hideEvent(QHideEvent *event) override;

private:
  void submit();
  Sender send_;
};

} // namespace vexa
