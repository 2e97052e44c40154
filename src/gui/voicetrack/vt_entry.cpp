// The voice-tracking entry routine: recorder, encoding, then the playlist.
#include "gui/voicetrack/vt_entry.h"

#include <QTimer>

#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "classes/factory.h"
#include "classes/progress_indicator.h"
#include "gui/base/gui_application.h"
#include "gui/base/instance_form.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/base/progress.h"
#include "gui/voicetrack/vt_mode.h"
#include "gui/voicetrack/vt_recorder_form.h"
#include "platform/atomic_file.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "platform/translate.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist.h"
#include "processing/file_encoder.h"
#include "processing/vt_module.h"
#include "services/module.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

namespace fs = std::filesystem;

// Marks a take that still lives in memory. EncodeVoiceTrack insists on this prefix, then strips it
// and the extension to get the file's base name, so "ram:talk.1.wav" becomes "talk.1".
constexpr const char* kRAMPrefix = "ram:";

// What the encoder reports from its worker, taken over by the progress window on the GUI thread; the
// window's Cancel reaches the encoder the other way.
class TRelayedProgress : public TInterfacedObject, public IProgressIndicator {
 public:
  void StartProgress() override {}
  void StopProgress() override {}
  void SetRateMode(TProgressRateMode) override {}
  // Stored for the GUI thread to collect. ShowIn swaps -1 back in after reading, so a maximum is
  // handed to the window once per report.
  void SetMax(int64_t iMax) override { fMax.store(iMax); }
  void SetPosition(int64_t iPosition) override { fPosition.store(iPosition); }
  void StepIt() override { fPosition.fetch_add(1); }
  void SetTitle(const std::string& iTitle) override {
    std::lock_guard lock(fMutex);
    fTitle = iTitle;
  }
  void SetCurrentItem(const std::string&) override {}
  void AddMessage(const std::string&) override {}
  // The worker cannot put a question to the user from here, so a prompt is answered with abort at
  // once.
  TSkipRetryAbort SkipRetryAbort(const std::string&) override { return srtAbort; }
  void Cancel() override { fCanceled.store(true); }
  bool WasCanceled() override { return fCanceled.load(); }
  // Steps reported to a sub-indicator go to a dummy and do not move fPosition.
  TRef<IProgressIndicator> CreateSubIndicator() override { return MakeRef<TDummyProgressIndicator>(); }

  // GUI thread: shows what the worker reported and passes the window's Cancel on.
  void ShowIn(IProgressIndicator& ioWindow) {
    std::string title;
    {
      // The lock covers the swap alone. The window is updated after it is released, so a slow
      // repaint does not hold up the worker in SetTitle.
      std::lock_guard lock(fMutex);
      title.swap(fTitle);
    }
    if (!title.empty()) ioWindow.SetTitle(title);
    // The maximum goes in ahead of the position, so that the position is measured against the new
    // range.
    if (const int64_t max = fMax.exchange(-1); max >= 0) ioWindow.SetMax(max);
    ioWindow.SetPosition(fPosition.load());
    // Cancelling is one-way: the flag is set here or in Cancel and not cleared again. The encoder
    // sees it the next time it asks WasCanceled.
    if (ioWindow.WasCanceled()) fCanceled.store(true);
  }

 private:
  // -1 means no new maximum since the last ShowIn; a reported 0 is still passed on.
  std::atomic<int64_t> fMax{-1};
  std::atomic<int64_t> fPosition{0};
  std::atomic<bool> fCanceled{false};
  std::mutex fMutex;
  // Guarded by fMutex. Empty means that there is no new title to show.
  std::string fTitle;
};

// The take's audio as recorded, written whole into a new WAV file; the name, or empty when it could
// not be written there.
std::string WriteTake(const TRef<IFileData>& iData, const fs::path& iFolder, const std::string& iBase) {
  try {
    if (!iData) return {};
    std::error_code error;
    // The error code is not examined: if the folder is missing after this, writing the file fails
    // and the result is empty.
    fs::create_directories(iFolder, error);
    fs::path target = iFolder / (iBase + "-take.wav");
    // Picks a free name so that an earlier kept take is not replaced: "x-take.wav", then
    // "x-take2.wav", "x-take3.wav" and so on.
    for (int n = 2; fs::exists(target, error); ++n) target = iFolder / (iBase + "-take" + std::to_string(n) + ".wav");
    TAtomicFileWriter writer(target);
    const int64_t size = iData->GetSize();
    std::vector<char> buffer(1 << 16);
    for (int64_t at = 0; at < size;) {
      // Reads at most 64 KB at a time; 150000 bytes come as 65536, 65536 and 18928. A short read
      // is fine, as the offset advances by what was really read.
      const int32_t got = iData->Read(at, buffer.data(), int32_t(std::min<int64_t>(int64_t(buffer.size()), size - at)));
      // Without this a read that returns nothing would leave the offset where it is and the loop
      // would not end.
      if (got <= 0) throw EMessage(Tr("The recording could not be read"));
      writer.Write(std::string_view(buffer.data(), size_t(got)));
      at += got;
    }
    // Reached only when every byte has been copied, so a partial take is not committed under the
    // target name.
    writer.Commit(0644, false);
    return target.string();
  } catch (const std::exception&) {
    return {};
  }
}

// The encoder on a worker while the GUI thread keeps the progress window live.
void EncodeWithProgress(const TRef<IInstanceData>& iInstance, const TRef<IFileEncoder>& iEncoder,
                        const TRef<IFileEncoderSettings>& iSettings, const TRef<IFileData>& iData,
                        std::string& ioTarget) {
  TRef<TProgressFormWrapper> window = MakeRef<TProgressFormWrapper>(iInstance, true, 1000, Tr("Encoding voice track"));
  TRef<TRelayedProgress> relay = MakeRef<TRelayedProgress>();
  // Declared after the window and the relay, so it is destroyed before them; its callback refers
  // to both.
  QTimer timer;
  timer.setInterval(100);
  QObject::connect(&timer, &QTimer::timeout, [&] { relay->ShowIn(*window); });
  timer.start();
  const TRef<IProgressIndicator> progress(relay.Get());
  // The worker writes ioTarget by reference. The GUI thread must not read it until WaitForWork has
  // returned.
  WaitForWork([&] { iEncoder->EncodeFileData(iSettings, iData, ioTarget, progress); });
}

}  // namespace

// Checks the name, encodes the take, and switches the item over to the file as the very last step.
// The whole encoding part sits in one try block, so a missing encoder, a bad folder, an encoder
// error and a cancel all end in the same rescue of the take.
void EncodeVoiceTrack(const TRef<ITarvokInstance>& iInstance, const std::string& iFolder,
                      const TRef<IFilePlaylistItem>& iVoice) {
  const TRef<IInstanceData> data(iInstance.Get());
  const std::string name = iVoice->GetFilename();
  // Held in a local for the whole call, since both the encoder and the rescue copy read from it.
  const TRef<IFileData> take = iVoice->GetRAMFileData();
  if (name.rfind(kRAMPrefix, 0) != 0) throw EMessage(Format(Tr("Unexpected filename: %s"), name.c_str()));
  const std::string base = fs::path(name.substr(std::char_traits<char>::length(kRAMPrefix))).stem().string();
  // The base becomes a file name inside the output folder. "ram:" alone leaves it empty, and "."
  // or ".." would name a folder instead of a file.
  if (base.empty() || base == "." || base == ".." || base.find('/') != std::string::npos)
    throw EMessage(Format(Tr("Unexpected filename: %s"), name.c_str()));
  const TRef<IVTModule> module = FindModule<IVTModule>(iInstance, true);
  const fs::path folder = ExpandVTFolder(iInstance, iFolder);

  // Starts without an extension. The encoder gets it by reference, and whatever it holds
  // afterwards becomes the item's file name.
  std::string target = (folder / base).string();
  try {
    std::error_code error;
    fs::create_directories(folder, error);
    // The test is whether the folder exists now, not what create_directories returned, which is
    // also false for a folder that was already there.
    if (!fs::is_directory(folder))
      throw EMessage(Format(Tr("Cannot create folder %s: %s"), folder.string().c_str(),
                            (error ? error.message() : std::string(Tr("not a folder"))).c_str()));
    const TRef<IFileEncoder> encoder = CreateFactoryObject<IFileEncoder>(data->GetFactory());
    if (!encoder) throw EMessage(Tr("No file encoder is available"));
    EncodeWithProgress(data, encoder, module->GetFileEncoderSettings(), take, target);
  } catch (const std::exception& e) {
    // Nothing recorded is lost: the take goes beside the target, else into the temporary folder.
    const std::string reason = dynamic_cast<const EAbort*>(&e) ? std::string(Tr("Encoding cancelled")) : std::string(e.what());
    std::string kept = WriteTake(take, folder, base);
    if (kept.empty()) {
      // GetPrivateTempFolder runs outside WriteTake's own try block, so its exception has to be
      // caught here or it would replace the original reason.
      try {
        kept = WriteTake(take, GetPrivateTempFolder(), base);
      } catch (const std::exception&) {
      }
    }
    if (kept.empty()) throw EMessage(Format(Tr("%s. The recording could not be kept."), reason.c_str()));
    // A cancel leaves as EMessage too, not as EAbort, so that callers which swallow EAbort still
    // show where the recording went.
    throw EMessage(Format(Tr("%s. The recording was kept in %s"), reason.c_str(), kept.c_str()));
  }
  // Both changes are made inside one update, so the item goes from memory to file as a single
  // change.
  InUpdate(*iVoice, [&] {
    iVoice->SetFilename(target);
    iVoice->SetRAMFileData(nullptr);
  });
}

// Runs three stages in a fixed order: the recorder window, the encoding, then the changes to A, B
// and the playlist. An exception in the first two leaves the last untouched.
bool RecordVoiceTrack(const TRef<ITarvokInstance>& iInstance, const TRef<IPlaylist>& iList,
                      const TRef<IPlaylistItem>& iItemA, const TRef<IPlaylistItem>& iItemB,
                      TRef<IPlaylistItem>& oNewItem) {
  oNewItem = nullptr;
  // Looked up before the window opens, so a missing module is reported before anyone has recorded
  // something.
  const TRef<IVTModule> module = FindModule<IVTModule>(iInstance, true);
  const TRef<IInstanceData> data(iInstance.Get());

  TRef<IPlaylistItem> finalA, finalB;
  TRef<IFilePlaylistItem> voice;
  {
    // The inner block destroys the window, and its recorder with it, before encoding begins. The
    // chosen items are copied out first because they are members of the form.
    std::unique_ptr<TVTRecorderForm> form(MakeForm<TVTRecorderForm>(nullptr, iItemA, iItemB, data));
    if (RunModalDialog(form.get()) != QDialog::Accepted || !form->FinalItemMic) return false;
    finalA = form->FinalItemA;
    finalB = form->FinalItemB;
    voice = form->FinalItemMic;
  }

  // The file first: A, B and the playlist change only once the take is safely on disk.
  EncodeVoiceTrack(iInstance, module->GetOutputFolder(), voice);

  // The values are copied into the caller's own objects, so the items keep their identity and
  // IndexOf below can still find A.
  if (iItemA && finalA) iItemA->Assign(TRef<ISerializable>(finalA.Get()));
  if (iItemB && finalB) iItemB->Assign(TRef<ISerializable>(finalB.Get()));
  const TRef<IPlaylistItem> item(voice.Get());
  if (iList) {
    InUpdate(*iList, [&] {
      // With A at index 0 the voice goes to 1. A null or unlisted A gives -1, and the voice goes
      // to 0.
      const int at = iItemA ? iList->IndexOf(TRef<IInterface>(iItemA.Get())) : -1;
      iList->Insert(at < 0 ? 0 : at + 1, TRef<IInterface>(item.Get()));
    });
  }
  oNewItem = item;
  return true;
}

namespace {

void RegisterVoiceTrackEntry(IFactory& iFactory) {
  // The playout window reaches RecordVoiceTrack through this hook and so needs no direct link to
  // the voice-tracking code.
  PlayoutWindowHooks().RecordVoiceTrack = &RecordVoiceTrack;
  iFactory.RegisterClass(IMainWindowClass::IID, TRef<IFactoryClass>(MakeRef<TVTMainWindowClass>().Get()), 0);
}

}  // namespace

void InstallVoiceTrackEntry() { AddModuleRegistration("VT", &RegisterVoiceTrackEntry); }

}  // namespace tarvok::gui
