/*
 * Builds the launcher window from the skin and keeps it tied to the background window behind it.
 * The constructor applies the design-time properties. FormCreate reads the skin, and BuildWindow
 * loads it, wires each skin component by its exact class, lines up the background window, and only
 * then sets ready_ and shows the window. Wiring stores the tree, the combo boxes and the page
 * URLs. It routes their events through hook members that the application object may set at any
 * time, so each handler tests its hook before calling it. The progress, status and account methods
 * walk the skin components and act on those of a matching class.
 */
#include "ui/windows/MainForm.h"

#include <QCloseEvent>

#include "core/ExeInfo.h"
#include "core/Globals.h"
#include "core/Trace.h"
#include "platform/Platform.h"
#include "ui/controls/ComboBoxes.h"
#include "ui/controls/ProgressBars.h"
#include "ui/controls/SkinButtons.h"
#include "ui/controls/SkinImage.h"
#include "ui/controls/SkinLabels.h"
#include "ui/controls/WebBrowser.h"
#include "ui/skin/SkinLoader.h"
#include "ui/windows/SplashForm.h"
#include "ui/windows/WindowSupport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QScreen>

namespace vexa {
namespace {

// The window Print writes to, once one has been created.
QPointer<TMainForm> &StatusWindow() {
  // A QPointer, so the status sink finds null rather than a dangling window once this form is
  // destroyed.
  static QPointer<TMainForm> window;
  return window;
}

forms::Property Prop(const char *name, forms::Value value) {
  return {name, std::move(value)};
}

// The launcher window's design-time form resource.
forms::Object DesignTimeForm() {
  using forms::Value;
  forms::Object form;
  form.className = QStringLiteral("TMainForm");
  form.name = QStringLiteral("MainForm");
  form.properties = {
      Prop("BorderStyle", Value::OfIdent(QStringLiteral("bsNone"))),
      Prop("Caption", Value::OfText(QStringLiteral("MainForm"))),
      Prop("ClientHeight", Value::OfInteger(461)),
      Prop("ClientWidth", Value::OfInteger(867)),
      Prop("Color", Value::OfIdent(QStringLiteral("clBtnFace"))),
      Prop("TransparentColor", Value::OfBoolean(true)),
      Prop("TransparentColorValue", Value::OfIdent(QStringLiteral("clBtnFace"))),
      Prop("Font.Charset", Value::OfIdent(QStringLiteral("DEFAULT_CHARSET"))),
      Prop("Font.Color", Value::OfIdent(QStringLiteral("clWindowText"))),
      Prop("Font.Height", Value::OfInteger(-11)),
      Prop("Font.Name", Value::OfText(QStringLiteral("Tahoma"))),
      Prop("Font.Style", Value::OfSet({})),
      Prop("Position", Value::OfIdent(QStringLiteral("poScreenCenter"))),
  };
  return form;
}

} // namespace

TMainForm::TMainForm(TSplashForm_Login_Vexa *background)
    : TuForm(background, Qt::Window | Qt::FramelessWindowHint), background_(background) {
  setAttribute(Qt::WA_TranslucentBackground, CompositingAvailable());
  // The design-time properties are applied at construction; the skin itself is loaded only later,
  // in BuildWindow.
  ApplyComponentTree(*this, DesignTimeForm());
  // The background window keeps this as its ILauncherWindow, but its readyMainWindow ignores it
  // until BuildWindow sets ready_.
  if (background)
    background->setMainWindow(this);
}

TMainForm::~TMainForm() = default;

TSplashForm_Login_Vexa *TMainForm::background() const {
  return background_;
}
TuTreeView *TMainForm::serverTree() const {
  return serverTree_;
}
TuWebBrowser *TMainForm::webBrowser() const {
  return webBrowser_;
}
TuResolutionCombobox *TMainForm::resolutionBox() const {
  return resolutionBox_;
}

void TMainForm::FormCreate() {
  FormCreate(ReadSkinStream());
}

void TMainForm::FormCreate(const QByteArray &storedSkin) {
  // uHomePath ends with a slash, so file names can be appended to it directly.
  uHomePath = QCoreApplication::applicationDirPath() + u'/';
  BuildWindow(storedSkin);
  Log(QStringLiteral(" g_ExeInfo.sAppName ") + g_ExeInfo.sAppName.text());
  // The window is recorded before the sink is installed, and the sink looks it up on every call,
  // so a status printed after this window is gone is dropped.
  StatusWindow() = this;
  SetStatusSink([](int kind, const QString &text) {
    if (TMainForm *window = StatusWindow())
      window->showStatus(kind, text);
  });
}

QByteArray TMainForm::ReadSkinStream() {
  // Value-initialised, so any field ReadExeInfo does not fill stays zero; a failed read gives an
  // empty skin, which BuildWindow receives like any other.
  TExeInfo record{};
  if (!ReadExeInfo(record))
    return {};
  return ReadOwnSkinStream(record);
}

void TMainForm::centreOnDesktop() {
  const QScreen *screen = QGuiApplication::primaryScreen();
  if (screen)
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

void TMainForm::BuildWindow(const QByteArray &storedSkin) {
  // True colour means a 32-bit display; wireComponents hands images to the background window only
  // in that case.
  g_boTrueColor = platform::platform().display.colourDepth() == 32;
  // Updates stay off through loading and wiring, so the half-built window is not painted; they are
  // turned back on just before show().
  setUpdatesEnabled(false);
  // A skin error is only logged; the rest of the build still runs, so the window is shown even
  // when the skin fails to load.
  try {
    centreOnDesktop();
    LoadSkin(*this, storedSkin);
  } catch (const std::exception &e) {
    Log(QStringLiteral("BuildWindow: %1").arg(QString::fromUtf8(e.what())));
  }
  // Whatever the skin managed to change, the window ends up centred.
  centreOnDesktop();
  wireComponents();
  updateShape();
  // SyncMainWindow runs while ready_ is still false, so its readyMainWindow returns null and it
  // does nothing here. DrawBackground uses mainWindow() instead, so it does draw the images tagged
  // by wireComponents.
  if (background_) {
    background_->setGeometry(geometry());
    background_->SyncMainWindow();
    background_->DrawBackground();
  }
  setUpdatesEnabled(true);
  // ready_ is set only after the geometry sync, so moveEvent ignores the moves made by centring
  // and skin loading.
  ready_ = true;
  show();
}

void TMainForm::wireComponents() {
  // Images move to the background window only when all four hold: true colour, a background
  // window, a layered one, and a transparent colour key on this form.
  const bool imagesToBackground =
      g_boTrueColor && background_ && background_->isLayered() && transparentColor();
  // Components are matched by exact class. When the skin has two of a kind, the later one replaces
  // the earlier in the stored pointers.
  for (SkinComponent *component : skinComponents()) {
    const QWidget *widget = &component->widget();
    if (IsExactly<TuWebBrowser>(widget)) {
      webBrowser_ = dynamic_cast<TuWebBrowser *>(component);
    } else if (IsExactly<TuURLButton>(widget)) {
      auto *button = dynamic_cast<TuURLButton *>(component);
      // ukCustom buttons are not stored; only the three page kinds fill homePage_, payPage_ and
      // contactPage_.
      switch (button->urlKind()) {
      case TuURLKind::ukHomePage:
        homePage_ = button->url();
        Log(QStringLiteral("sHomePage (%1)").arg(homePage_));
        break;
      case TuURLKind::ukPayPage:
        payPage_ = button->url();
        Log(QStringLiteral("sPayPage (%1)").arg(payPage_));
        break;
      case TuURLKind::ukContactPage:
        contactPage_ = button->url();
        Log(QStringLiteral("sContactPage (%1)").arg(contactPage_));
        break;
      case TuURLKind::ukCustom:
        break;
      }
    } else if (IsExactly<TuStartBtton>(widget) || IsExactly<TuRegisterButton>(widget) ||
               IsExactly<TuGetBackPassButton>(widget) || IsExactly<TuChangePassButton>(widget)) {
      // These buttons stay disabled until SetAccountButtons(true) enables the same four classes.
      component->widget().setEnabled(false);
    } else if (IsExactly<TuCurProgressBar>(widget) || IsExactly<TuAllProgressBar>(widget)) {
      auto *bar = dynamic_cast<SkinProgressBar *>(component);
      // A range of 0..0 shows an empty bar until itemStarted, downloadBegan, progress or
      // setOverallTotal gives it a real range.
      bar->setPosition(0);
      bar->setRange(0, 0);
    } else if (IsExactly<TuInfLable>(widget)) {
      dynamic_cast<TuInfLable *>(component)->setCaptionText(QString());
    } else if (IsExactly<TuTreeView>(widget)) {
      auto *tree = dynamic_cast<TuTreeView *>(component);
      tree->clear();
      // Selection changes are refused while the busy query answers true; with no query set, every
      // change is allowed.
      tree->setChangingHandler([this](QTreeWidgetItem *) { return !(busy_ && busy_()); });
      // The lambdas capture this and read the hook members on each call, so hooks set after wiring
      // still take effect.
      tree->setMouseDownHandler([this](TuTreeView &t, Qt::MouseButton button,
                                       Qt::KeyboardModifiers modifiers, const QPoint &at) {
        if (treeMouseDown_)
          treeMouseDown_(t, button, modifiers, at);
      });
      tree->setNodeColourHandler([this](const QTreeWidgetItem &node) -> std::optional<QColor> {
        // Without a draw hook, nullopt leaves the node in its default colour.
        return treeDraw_ ? treeDraw_(node) : std::nullopt;
      });
      serverTree_ = tree;
    } else if (IsExactly<TuServerCombobox>(widget)) {
      auto *box = dynamic_cast<TuServerCombobox *>(component);
      box->clear();
      box->setChangeHandler([this, box] {
        if (serverComboChange_)
          serverComboChange_(*box);
      });
    } else if (IsExactly<TuResolutionCombobox>(widget)) {
      auto *box = dynamic_cast<TuResolutionCombobox *>(component);
      box->update();
      box->clear();
      box->setChangeHandler([this, box] {
        if (resolutionChange_)
          resolutionChange_(*box);
      });
      resolutionBox_ = box;
    } else if (IsExactly<TuImage>(widget)) {
      QWidget &image = component->widget();
      // isVisibleTo(this) skips images the skin itself hides. Only visible images are hidden here
      // and tagged, and backgroundImages later collects them by kBackgroundImageTag.
      if (imagesToBackground && image.isVisibleTo(this)) {
        image.hide();
        component->setTag(kBackgroundImageTag);
      }
    }
  }
}

void TMainForm::showStatus(int kind, const QString &text) {
  for (SkinComponent *component : skinComponents()) {
    auto *label = dynamic_cast<TuInfLable *>(component);
    if (!label)
      continue;
    switch (kind) {
    case 0:
      label->setFontColor(clLime);
      break;
    case 1:
      label->setFontColor(clRed);
      break;
    case 2:
      label->setFontColor(clYellow);
      break;
    // Any other kind leaves the label's current colour; the text is set in every case.
    default:
      break;
    }
    label->setCaptionText(text);
  }
}

void TMainForm::itemStarted() {
  for (SkinComponent *component : skinComponents())
    if (auto *bar = dynamic_cast<TuCurProgressBar *>(component)) {
      // The current-item bar restarts at 0 of 100 until downloadBegan or progress gives it the
      // real range.
      bar->setRange(0, 100);
      bar->setPosition(0);
    }
}

void TMainForm::progress(std::int64_t maximum, std::int64_t position) {
  for (SkinComponent *component : skinComponents())
    if (auto *bar = dynamic_cast<TuCurProgressBar *>(component)) {
      bar->setRange(0, maximum);
      bar->setPosition(position);
    }
}

void TMainForm::downloadBegan(std::int64_t total) {
  for (SkinComponent *component : skinComponents())
    if (auto *bar = dynamic_cast<TuCurProgressBar *>(component))
      bar->setRange(0, total);
}

void TMainForm::downloadEnded() {
  for (SkinComponent *component : skinComponents())
    if (auto *bar = dynamic_cast<TuAllProgressBar *>(component))
      bar->advance(1);
}

void TMainForm::itemFinished() {
  for (SkinComponent *component : skinComponents()) {
    // The current bar is filled to whatever maximum it was last given, and every overall bar steps
    // forward by one.
    if (auto *current = dynamic_cast<TuCurProgressBar *>(component))
      current->setPosition(current->maximum());
    else if (auto *all = dynamic_cast<TuAllProgressBar *>(component))
      all->advance(1);
  }
}

void TMainForm::statusText(const QString &text) {
  // Goes through Print with kind 0, which showStatus colours lime once FormCreate has installed
  // the sink.
  Print(0, text);
}

void TMainForm::setOverallTotal(std::int64_t items) {
  for (SkinComponent *component : skinComponents())
    if (auto *bar = dynamic_cast<TuAllProgressBar *>(component)) {
      bar->setRange(0, items);
      bar->setPosition(0);
    }
}

void TMainForm::SetAccountButtons(bool enabled) {
  for (SkinComponent *component : skinComponents()) {
    QWidget *widget = &component->widget();
    // The same four exact classes that wireComponents disables at build time.
    if (IsExactly<TuStartBtton>(widget) || IsExactly<TuGetBackPassButton>(widget) ||
        IsExactly<TuRegisterButton>(widget) || IsExactly<TuChangePassButton>(widget))
      widget->setEnabled(enabled);
  }
}

void TMainForm::setTreeMouseDownHandler(TuTreeView::MouseDownHandler handler) {
  treeMouseDown_ = std::move(handler);
}

void TMainForm::setTreeDrawHandler(TuTreeView::NodeColourHandler handler) {
  treeDraw_ = std::move(handler);
  // The trees are repainted at once, so the new colours show without waiting for another update.
  for (SkinComponent *component : skinComponents())
    if (IsExactly<TuTreeView>(&component->widget()))
      dynamic_cast<TuTreeView *>(component)->viewport()->update();
}

std::vector<TuImage *> TMainForm::backgroundImages() const {
  std::vector<TuImage *> images;
  for (SkinComponent *component : skinComponents())
    if (auto *image = dynamic_cast<TuImage *>(component))
      if (image->tag() == kBackgroundImageTag && !image->picture().isNull())
        images.push_back(image);
  return images;
}

void TMainForm::showLauncher() {
  // showNormal restores a minimised window; a plain show() would leave it minimised.
  if (isMinimized())
    showNormal();
  else
    show();
}

void TMainForm::minimiseLauncher() {
  if (isVisible() && !isMinimized())
    showMinimized();
}

void TMainForm::moveLauncher(QPoint topLeft) {
  // Moving only on a real change stops an endless round of moveEvent between the two windows,
  // since the background window's moveEvent calls moveLauncher again.
  if (pos() != topLeft)
    move(topLeft);
}

void TMainForm::raiseLauncher() {
  if (isVisible())
    raise();
}

void TMainForm::activateLauncher() {
  // Raised first, so the window that receives the focus is also on top.
  raise();
  activateWindow();
}

void TMainForm::closeEvent(QCloseEvent *event) {
  // With a background window, the close is refused here and passed on. The background window's
  // closeEvent then hides this window and quits the application.
  if (background_) {
    event->ignore();
    background_->close();
    return;
  }
  TuForm::closeEvent(event);
}

void TMainForm::moveEvent(QMoveEvent *event) {
  TuForm::moveEvent(event);
  // The background window follows only once ready_ is set. Comparing geometries first keeps the
  // two moveEvent handlers from bouncing moves back and forth.
  if (ready_ && background_ && background_->geometry() != geometry())
    background_->setGeometry(geometry());
  // moved is emitted on every move, whether or not the window is ready.
  Q_EMIT moved(pos());
}

void TMainForm::shapeUpdated() {
  // Once ready, every shape change redraws the background window; during BuildWindow,
  // DrawBackground is called directly instead.
  if (ready_ && background_)
    background_->DrawBackground();
}

} // namespace vexa
