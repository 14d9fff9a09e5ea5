/*
 * Keeps one process-wide table that maps class names to factories, and creates skin components by
 * name. The table is filled with the built-in launcher classes the first time Registry() runs.
 * Lookups and replacements match names case-insensitively and take the first hit; new names are
 * appended at the end.
 */
#include "ui/skin/ClassRegistry.h"

#include "ui/controls/ComboBoxes.h"
#include "ui/controls/ProgressBars.h"
#include "ui/controls/SkinButtons.h"
#include "ui/controls/SkinImage.h"
#include "ui/controls/SkinLabels.h"
#include "ui/controls/TreeView.h"
#include "ui/controls/TuForm.h"
#include "ui/controls/WebBrowser.h"

#include <utility>
#include <vector>

namespace vexa {
namespace {

struct SkinClass {
  QString name;
  SkinClassFactory factory;
};

// Pairs a class name with a factory that returns new T(parent).
template <class T> SkinClass Entry(const char *name) {
  return {QString::fromLatin1(name),
          [](QWidget *parent) -> SkinComponent * { return new T(parent); }};
}

std::vector<SkinClass> &Registry() {
  // A function-local static, so the table is built on the first call from any of the functions
  // below, before any lookup or registration.
  static std::vector<SkinClass> classes = {
      Entry<TuImageButton>("TuImageButton"),
      Entry<TuURLButton>("TuURLButton"),
      Entry<TuStartBtton>("TuStartBtton"),
      Entry<TuMinimizeButton>("TuMinimizeButton"),
      Entry<TuCloseButton>("TuCloseButton"),
      Entry<TuConfigButton>("TuConfigButton"),
      Entry<TuRegisterButton>("TuRegisterButton"),
      Entry<TuChangePassButton>("TuChangePassButton"),
      Entry<TuGetBackPassButton>("TuGetBackPassButton"),
      Entry<TuWebBrowser>("TuWebBrowser"),
      Entry<TuCurProgressBar>("TuCurProgressBar"),
      Entry<TuAllProgressBar>("TuAllProgressBar"),
      Entry<TuLable>("TuLable"),
      Entry<TuInfLable>("TuInfLable"),
      Entry<TuImage>("TuImage"),
      Entry<TuTreeView>("TuTreeView"),
      Entry<TuServerCombobox>("TuServerCombobox"),
      Entry<TuResolutionCombobox>("TuResolutionCombobox"),
      Entry<TuResolutionButton>("TuResolutionButton"),
      Entry<TuRepairButton>("TuRepairButton"),
      Entry<TuForm>("TuForm"),
  };
  return classes;
}

} // namespace

QStringList RegisteredSkinClasses() {
  QStringList names;
  for (const SkinClass &c : Registry())
    names << c.name;
  return names;
}

void RegisterSkinClass(const QString &className, SkinClassFactory factory) {
  for (SkinClass &c : Registry())
    if (c.name.compare(className, Qt::CaseInsensitive) == 0) {
      // Replacing keeps the existing entry's spelling and position, so the listed order stays the
      // same.
      c.factory = std::move(factory);
      return;
    }
  Registry().push_back({className, std::move(factory)});
}

SkinComponent *CreateSkinComponent(const QString &className, QWidget *parent) {
  for (const SkinClass &c : Registry())
    if (c.name.compare(className, Qt::CaseInsensitive) == 0)
      return c.factory(parent);
  return nullptr;
}

} // namespace vexa
