#pragma once
// The control classes a skin can create, looked up by class name.
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace vexa {

class SkinComponent;

// Creates a component whose widget is a child of `parent`.
using SkinClassFactory = std::function<SkinComponent *(QWidget *parent)>;

// Names of the registered classes in registration order. The launcher's 21 classes come first:
// TuImageButton, TuURLButton, TuStartBtton, TuMinimizeButton, TuCloseButton, TuConfigButton,
// TuRegisterButton, TuChangePassButton, TuGetBackPassButton, TuWebBrowser, TuCurProgressBar,
// TuAllProgressBar, TuLable, TuInfLable, TuImage, TuTreeView, TuServerCombobox,
// TuResolutionCombobox, TuResolutionButton, TuRepairButton, TuForm.
QStringList RegisteredSkinClasses();

// Adds (or replaces) a class. The launcher's own classes are registered before the first use.
void RegisterSkinClass(const QString &className, SkinClassFactory factory);

// A new component of the named class (case-insensitive), or nullptr when none is registered.
SkinComponent *CreateSkinComponent(const QString &className, QWidget *parent);

} // namespace vexa
