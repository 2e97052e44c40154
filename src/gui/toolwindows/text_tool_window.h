// The base of the tool windows that show one line of text (on-air state, static text and the like):
// TTextPanel, the panel that draws the text with its own font, colours and alignment; the window
// TBaseTextToolWindowForm that shows one in MainPanel and stores its settings under a key prefix;
// and its dialog TBaseTextToolWindowConfigForm with a live preview.
//
//   class TNoteToolWindowForm : public TBaseTextToolWindowForm {   // keys "NoteFontName", ...
//    public:
//     TNoteToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
//         : TBaseTextToolWindowForm(iOwner, iInstance) { SetKeyPrefix("Note"); }
//   };
//
// Stored keys of a panel under a prefix: prefix + "FontName", "FontSize", "FontStyle" (bold 1,
// italic 2, underline 4, strike-out 8), "FontColor", then "BackgroundColor" and "Alignment" ("Left",
// "Right", "Center"). GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "classes/config_values.h"
#include "gui/toolwindows/base_tool_window.h"
#include "gui/toolwindows/base_tool_window_config.h"

class QGroupBox;
class QLineEdit;
class QRadioButton;
class QVBoxLayout;

namespace tarvok::gui {

// Characters of the text that are laid out at most; a longer text is shown cut and elided.
inline constexpr int kTextPanelShownChars = 4096;
// The font style bits a stored or commanded style may hold.
inline constexpr uint32_t kTextFontStyleBits = fsBold | fsItalic | fsUnderline | fsStrikeOut;

// One line of text, elided at the panel's width, vertically centred. Repaints only on a change.
class TTextPanel : public QWidget {
  Q_OBJECT

 public:
  explicit TTextPanel(QWidget* iParent = nullptr);

  const std::string& Text() const { return fText; }
  void SetText(const std::string& iValue);
  const TFont& Font() const { return fFont; }
  void SetFont(const TFont& iValue);
  TColor BackgroundColor() const { return fBackgroundColor; }
  void SetBackgroundColor(TColor iValue);
  // Qt::AlignLeft, Qt::AlignHCenter or Qt::AlignRight.
  Qt::Alignment Alignment() const { return fAlignment; }
  void SetAlignment(Qt::Alignment iValue);
  // Font, colours and alignment of iOther (not its text).
  void AssignLook(const TTextPanel& iOther);
  // What the panel draws at its current width.
  QString ShownText() const;

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* iEvent) override;
  void mouseReleaseEvent(QMouseEvent* iEvent) override;

 private:
  std::string fText;
  QString fShown;  // the text's first kTextPanelShownChars characters
  bool fCut = false;
  TFont fFont{"Arial", 24, 0, 0};
  TColor fBackgroundColor = 0xF0F0F0;
  Qt::Alignment fAlignment = Qt::AlignHCenter;
};

// The stored keys of a panel's look, as the header says; a missing or unreadable value keeps the
// current one (a font size outside 1 to 1000 and a style beyond the four bits included).
void WriteTextPanelLook(const TRef<IConfigValues>& iValues, const std::string& iPrefix, const TTextPanel& iPanel);
void ReadTextPanelLook(const TRef<IConfigValues>& iValues, const std::string& iPrefix, TTextPanel& ioPanel);
// Reads a font under iPrefix into ioFont with the same checks.
void ReadCheckedFont(const TRef<IConfigValues>& iValues, const std::string& iPrefix, TFont& ioFont);

// Runs the font dialog at ioFont; true and the font chosen on OK (the colour stays). Tests and
// headless runs replace the dialog with a provider.
using TTextFontDialogProvider = std::function<std::optional<TFont>(const TFont& iStart)>;
void SetTextFontDialogProvider(TTextFontDialogProvider iProvider);
bool RunTextFontDialog(TFont& ioFont, QWidget* iParent);
// Qt's font dialog started at iStart; nothing when the user cancels. Colour and other fields of
// iStart are kept.
std::optional<TFont> AskFontWithQtDialog(const TFont& iStart, QWidget* iParent);

class TBaseTextToolWindowForm : public TBaseToolWindowForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseTextToolWindowForm, ClassIDAttribute("BaseTextToolWindow"),
                          ClassDescriptionAttribute("Text"))

 public:
  TBaseTextToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  // The panel in MainPanel that shows the text.
  TTextPanel* TextPanel() const { return fPanel; }
  const std::string& KeyPrefix() const { return fKeyPrefix; }
  void SetKeyPrefix(const std::string& iValue) { fKeyPrefix = iValue; }

  // The panel font's pixel height plus the border above and below.
  int GetPreferredHeight() override;
  TBaseConfigForm* GetConfigForm(QWidget* iOwner) override;
  // The framework's keys, then the panel's look under the key prefix.
  TRef<IConfigValues> GetConfig() override;
  void SetConfig(const TRef<IConfigValues>& iConfig) override;

 protected:
  TTextPanel* fPanel;

 private:
  std::string fKeyPrefix;
};

// One group of a text dialog: a preview panel, "Alignment:" with its three buttons, "Change
// Font..." and "Change Background Color...". The buttons change the preview at once.
class TTextPropertiesGroup : public QObject {
  Q_OBJECT

 public:
  TTextPropertiesGroup(QWidget* iParent, const QString& iTitle, bool iWithText);
  QGroupBox* Group() const { return fGroup; }
  TTextPanel* Preview() const { return fPreview; }
  QLineEdit* TextEdit() const { return fTextEdit; }
  QRadioButton* AlignmentButton(Qt::Alignment iAlignment) const;
  // Copies the panel's look (and text, with a text box) into the preview and the controls.
  void Load(const TTextPanel& iPanel);
  // Copies the preview's look (and the text box) into iPanel.
  void Save(TTextPanel& ioPanel) const;

 private:
  QGroupBox* fGroup;
  TTextPanel* fPreview;
  QLineEdit* fTextEdit = nullptr;
  QRadioButton* rbLeft;
  QRadioButton* rbCenter;
  QRadioButton* rbRight;
};

class TBaseTextToolWindowConfigForm : public TBaseToolWindowConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseTextToolWindowConfigForm, ClassIDAttribute("BaseTextToolWindowConfigForm"))

 public:
  TBaseTextToolWindowConfigForm(QWidget* iOwner, TBaseToolWindowForm* iForm, const TRef<IInstanceData>& iInstance);
  TBaseTextToolWindowConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                const TRef<IInstanceData>& iInstance);
  static int SupportsObject(const TRef<IInterface>& iObject) {
    return SupportsToolWindowOfClass<TBaseTextToolWindowForm>(iObject, 2);
  }

  TTextPropertiesGroup* TextProperties() const { return fText; }
  QWidget* AppearancePage() const { return tsAppearance; }

 protected:
  void DoLoad() override;
  void DoSave() override;

  QWidget* tsAppearance;
  QVBoxLayout* fAppearanceLayout;
  TTextPropertiesGroup* fText;

 private:
  void BuildControls();
};

}  // namespace tarvok::gui
