/*
 * Builds a form from a parsed component tree. TreeApplier applies the root's properties to the
 * form, then walks the children depth first: it creates each control through CreateSkinComponent,
 * or finds an inherited one already on the form by name, applies its properties and records it.
 * finishLoading then runs on every recorded control in creation order, and last on the form.
 * Anything refused is logged and listed in the result while the walk goes on. LoadSkin applies
 * whatever tree was read before it reports a read error.
 */
#include "ui/skin/SkinLoader.h"

#include "core/Trace.h"
#include "ui/controls/TuForm.h"
#include "ui/forms/ComponentStream.h"
#include "ui/skin/ClassRegistry.h"
#include "ui/skin/SkinPicture.h"

#include <QWidget>

#include <vector>

namespace vexa {
namespace {

// Class names compare without regard to case, as stream names do.
bool IsBrowserClass(const QString &className) {
  return className.compare(QLatin1String("TuWebBrowser"), Qt::CaseInsensitive) == 0;
}

class TreeApplier {
public:
  explicit TreeApplier(TuCustomForm &form) : form_(form) {}

  SkinApplyResult apply(const forms::Object &root) {
    // Constructing the budget makes it the thread's active one until apply returns, so every
    // picture in the tree is charged against this one budget.
    const PictureBudget budget;
    if (!root.name.isEmpty())
      form_.setObjectName(root.name);
    applyProperties(form_, root);
    createChildren(form_, root);
    // Runs only after the whole tree exists, so alignment sees each parent at its final size.
    for (SkinComponent *component : loaded_)
      component->finishLoading();
    form_.finishLoading();
    return std::move(result_);
  }

private:
  void applyProperties(SkinComponent &component, const forms::Object &object) {
    for (const forms::Property &property : object.properties) {
      bool applied = false;
      try {
        applied = component.applyProperty(property.name, property.value);
      } catch (const std::exception &) {
        applied = false;
      }
      if (!applied)
        skip(QStringLiteral("%1.%2").arg(object.name, QString::fromLatin1(property.name)));
    }
    // Fonts are set right after each control's own properties, before any of its children are
    // created.
    component.finishProperties();
  }

  void createChildren(QWidget &parent, const forms::Object &object) {
    for (const forms::Object &child : object.children) {
      // The count is the form's, so components that were already on it count towards the limit
      // too.
      if (form_.componentCount() >= kMaxSkinComponents) {
        skip(QStringLiteral("%1: %2 (more than %3 controls)")
                 .arg(child.name, child.className)
                 .arg(kMaxSkinComponents));
        continue;
      }
      const bool inherited = child.flags & forms::Object::Inherited;
      // Only new browsers are counted, and the count rises even for browsers that end up skipped.
      if (!inherited && IsBrowserClass(child.className) && ++browsers_ > kMaxSkinBrowsers) {
        skip(QStringLiteral("%1: %2 (more than %3 browsers)")
                 .arg(child.name, child.className)
                 .arg(kMaxSkinBrowsers));
        continue;
      }
      SkinComponent *component =
          inherited ? existingComponent(child.name) : CreateSkinComponent(child.className, &parent);
      if (!component) {
        skip(QStringLiteral("%1: %2").arg(child.name, child.className));
        continue;
      }
      QWidget &widget = component->widget();
      if (!inherited) {
        widget.setObjectName(child.name);
        form_.addComponent(*component);
      }
      applyProperties(*component, child);
      // Qt sets this attribute when setVisible is called, so a control the skin hid with Visible =
      // False stays hidden.
      if (!widget.testAttribute(Qt::WA_WState_ExplicitShowHide))
        widget.show();
      loaded_.push_back(component);
      // The recursion is reached only by a control that was created or found, so a skipped
      // object's children are skipped with it.
      createChildren(widget, child);
    }
  }

  SkinComponent *existingComponent(const QString &name) const {
    // The first component whose name matches, ignoring case, is the one used.
    for (SkinComponent *component : form_.skinComponents())
      if (component->widget().objectName().compare(name, Qt::CaseInsensitive) == 0)
        return component;
    return nullptr;
  }

  void skip(const QString &what) {
    Log(QStringLiteral("skin: skipped %1").arg(what));
    result_.skipped << what;
  }

  TuCustomForm &form_;
  std::vector<SkinComponent *> loaded_;
  int browsers_ = 0;
  SkinApplyResult result_;
};

} // namespace

SkinApplyResult ApplyComponentTree(TuCustomForm &form, const forms::Object &root) {
  return TreeApplier(form).apply(root);
}

SkinApplyResult LoadSkin(TuCustomForm &window, const QByteArray &stored) {
  const QByteArray stream = UnpackStoredSkin(stored);
  const forms::ReadResult read = forms::ReadComponentStream(stream);
  // The tree is applied before the read error is checked, so the window keeps what came before the
  // damage.
  SkinApplyResult result = ApplyComponentTree(window, read.root);
  if (read.error)
    throw SkinError("the skin cannot be read: " + read.error->toStdString());
  return result;
}

} // namespace vexa
