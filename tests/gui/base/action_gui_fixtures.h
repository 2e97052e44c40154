// Fixtures of the attribute editor and action dialog tests: an instance with a settable clock,
// playlist count, serial ports and command list, a fixed application font, and screenshots into the
// build folder.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "config_gui_fixtures.h"
#include "playlist/template_fixtures.h"
#include "services/serial_ports.h"

namespace tarvok::test {

// The ports the test names; nothing is ever opened.
class TNamedPortManager : public TInterfacedObject, public virtual ISerialPortManager {
 public:
  explicit TNamedPortManager(std::vector<std::string> iNames) : fNames(std::move(iNames)) {}
  TRef<IStrings> GetPortList() override {
    TRef<IStrings> list = NewStrings();
    for (const std::string& name : fNames) list->Add(name);
    return list;
  }
  TRef<IComPort> GetPort(const std::string&) override { return nullptr; }

 private:
  std::vector<std::string> fNames;
};

class TActionTestInstance : public TClockInstance {
 public:
  using TClockInstance::TClockInstance;
  TRef<ISerialPortManager> GetSerialPortManager() override {
    return MakeRef<TNamedPortManager>(std::vector<std::string>{"COM1", "COM2", "COM3"});
  }
  TRef<IStrings> GetCommandList() override {
    TRef<IStrings> list = NewStrings();
    list->Add("AUTOMATION ON");
    list->Add("PLAYLIST 1 START");
    return list;
  }
};

class TActionGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApplication();
    fOldFont = QApplication::font();
    QApplication::setFont(QFont("DejaVu Sans", 9));
    Instance = TRef<TActionTestInstance>::Adopt(new TActionTestInstance(fRoot.Path().string()));
  }
  void TearDown() override {
    Quiesce(Instance->GetMessageDispatcher().Get());
    Instance->Finalize();
    Instance = nullptr;
    QApplication::setFont(fOldFont);
  }

  TRef<IInstanceData> Data() const { return TRef<IInstanceData>(Instance.Get()); }
  void SetPlaylistCount(int iCount) { Instance->GetConfig()->WriteInteger(ccMain, "General", "PlaylistCount", iCount); }
  // Writes iForm as a PNG under the build folder's "screenshots".
  static void Screenshot(QWidget* iForm, const std::string& iName) {
    iForm->show();
    QApplication::processEvents();
    const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(iForm->grab().save(QString::fromStdString((folder / iName).string()), "PNG")) << iName;
  }

  TempDir fRoot;
  TRef<TActionTestInstance> Instance;

 private:
  QFont fOldFont;
};

}  // namespace tarvok::test
