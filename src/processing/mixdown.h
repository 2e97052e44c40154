// Mixdown: the items of a playlist rendered into one audio file, each at its offset in the flattened
// playlist and played from its cue points by the stream multiplexer, optionally with a CUE sheet
// that marks where each item starts.
//
//   MixdownPlaylist(instance, playlist, "/srv/mix/show", effMP3, 192, esmStereo, 44100, "",
//                   SetOfByteRange(0, 255));     // writes /srv/mix/show.mp3, returns when it is complete
//
//   TMixdownJob job(instance, playlist);          // what the mixdown dialog runs and shows
//   job.LoadSettings();                           // "preferences" / "Mixdown" and "MixdownDSPPlugin*"
//   job.SetObserver(queue);                       // gets "MIXDOWN_ENDED" when everything has played
//   job.Start("/srv/mix/show.mp3");               // renders on the job's pull thread
//   ... job.GetPosition(), job.GetCurrentItem() for the progress ...
//   job.End();     // on "MIXDOWN_ENDED": mdCompleted, or raises with the encoder's error
//   job.Stop();    // cancel: mdCanceled, the part written so far stays as the target
//
// Output. The audio goes into a temporary file beside the target. A complete run replaces the
// target only when the encoder exited with 0 and wrote something; a canceled run puts what was
// written in place; on any error the temporary file is removed and the target keeps its content.
// The audio file's name is the name given with the format's extension added when it has none; the
// CUE sheet (when asked for) is the name as given followed by ".cue" and is written before the audio
// starts, naming the audio file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "classes/messages.h"
#include "classes/set_of_byte.h"
#include "playlist/multi_playlist.h"
#include "processing/dsp_plugin_list.h"
#include "processing/file_encoder.h"
#include "services/module.h"

namespace tarvok {

class TBassStreamMultiplexer;
class TSimpleThread;
struct TBassCallbackInfo;

// The mixer's sample rate and channel count of the dialog.
inline constexpr int32_t kMixdownSampleRate = 44100;
inline constexpr int32_t kMixdownChannels = 2;
// Bytes read from the mixer at a time.
inline constexpr uint32_t kMixdownBufferSize = 1048576;

// The items of iItems that can be mixed down (cueable ones), in a new playlist that leaves them
// with their own playlist, and the summaries of the others; read under iItems' read lock.
struct TMixdownItems {
  TRef<IPlaylist> Cueable;
  std::vector<std::string> LeftOut;
};
TMixdownItems SplitMixdownItems(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iItems);

// iOutputFilename with the extension of iSettings' format added when it has none.
std::string MixdownAudioFilename(const std::string& iOutputFilename, const TRef<IFileEncoderSettings>& iSettings);

// Renders the cueable items of iItems into iOutputFilename on the calling thread and returns when
// the file is complete. Items left out are named in system-log warnings. Raises "Error creating BASS
// mixer channel: %s", the multiplexer's error for an item that cannot be opened, and the encoder's
// errors (its last error output when it exits with other than 0); the target then keeps its content.
void MixdownPlaylist(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iItems,
                     const std::string& iOutputFilename, TEncoderFileFormat iFileFormat, int32_t iBitrate,
                     TEncoderStereoMode iStereoMode, int32_t iSampleRate, const std::string& iEncoderOptions,
                     const TSetOfByte& iIncludedRegions);

enum TMixdownResult { mdCompleted, mdCanceled };

// One mixdown of a playlist with its settings. The methods belong to one thread (the dialog's); the
// rendering runs on the job's pull thread (Start) or on the caller's (Run).
class TMixdownJob {
 public:
  // Builds the multi-playlist of iPlaylist (offset 0, containers expanded) and takes its duration.
  TMixdownJob(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iPlaylist);
  // Stops a running mixdown (as Stop does) and frees the chain.
  ~TMixdownJob();
  TMixdownJob(const TMixdownJob&) = delete;
  TMixdownJob& operator=(const TMixdownJob&) = delete;

  // Settings: the encoder settings (MP3 by default), the regions played (region 0 by default), the
  // CUE sheet and the item types it lists (all by default), the DSP chain on the mixer, the mixer's
  // rate and channel count (44,100 Hz stereo by default).
  TRef<IBassFileEncoderSettings> GetEncoderSettings() { return fSettings; }
  TRef<TBassStreamDSPPluginList> GetDSPPlugins() { return fDSPPlugins; }
  TSetOfByte Regions = [] { TSetOfByte s; s.set(0); return s; }();
  bool CueSheet = false;
  TPlaylistItemTypes CueSheetItemTypes = TPlaylistItemTypes::All();
  int32_t SampleRate = kMixdownSampleRate;
  int32_t Channels = kMixdownChannels;

  // Reads and writes the settings in category "preferences": section "Mixdown" (the encoder
  // settings' keys, "Regions", "CueSheet", "CueSheetItemTypes") and sections "MixdownDSPPlugin0", ...
  void LoadSettings();
  void SaveSettings();

  // Where "MIXDOWN_ENDED" goes (0: nowhere).
  void SetObserver(TMessageHandle iHandle) { fObserver = iHandle; }

  TRef<IMultiPlaylist> GetMultiPlaylist() { return fMulti; }
  TTimeValue GetDuration() const { return fDuration; }

  // Sets everything up for iFilename (mixer, multiplexer, CUE sheet, DSP chain, encoder) and starts
  // the pull thread, which posts "MIXDOWN_ENDED" once when everything has played (or the encoder
  // has ended). Raises, with everything freed again, when a step fails or a mixdown runs.
  void Start(const std::string& iFilename);
  // Start and the pulling on the calling thread, then End.
  TMixdownResult Run(const std::string& iFilename);
  // Cancels a running mixdown: what was encoded so far is put in place. mdCanceled.
  TMixdownResult Stop();
  // Ends a mixdown whose pull thread has posted "MIXDOWN_ENDED": mdCompleted once the target is in
  // place; raises with the encoder's error otherwise (the target keeps its content).
  TMixdownResult End();

  bool Running() const { return fRunning; }
  // Seconds of playlist time reached (the multiplexer's start position plus what was pulled).
  TTimeValue GetPosition() const;
  // The item heard last at the current position (null before the first).
  TRef<IPlaylistItem> GetCurrentItem() const;
  // The audio file of the last Start.
  const std::string& GetAudioFilename() const { return fAudioFilename; }

 private:
  struct TRun;
  // Everything up to the pulling: mixer, multiplexer, CUE sheet, DSP chain, encoder.
  void Prepare(const std::string& iFilename);
  // One read of the mixer; false once everything has played or the encoder has ended.
  bool PullOnce();
  TMixdownResult Finish(bool iCanceled);
  void FreeRun();

  TRef<IInstanceData> fInstance;
  TRef<IMultiPlaylist> fMulti;
  TTimeValue fDuration = 0;
  TRef<IBassFileEncoderSettings> fSettings;
  TRef<TBassStreamDSPPluginList> fDSPPlugins;
  TMessageHandle fObserver = 0;
  std::string fAudioFilename;
  std::unique_ptr<TRun> fRun;
  std::unique_ptr<TSimpleThread> fThread;
  bool fRunning = false;
  TTimeValue fStartPosition = 0;
  // Where each entry played starts, in frames of the mixer, in order.
  std::vector<std::pair<int64_t, TRef<IPlaylistItem>>> fStarts;
  std::atomic<int64_t> fFramesPulled{0};
  std::atomic<bool> fEndPosted{false};
};

class IMixdownModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TGUID::Parse("{EF4899FD-C27C-461A-8E09-AE506EE65970}");
  // Asks about the items that cannot be mixed down, then opens the mixdown dialog for the rest.
  virtual void MixdownPlaylistInteractive(const TRef<IPlaylist>& iItems) = 0;
};

// The module "Mixdown". The dialog lives in the GUI library, which hands its entry to the module.
class TMixdownModule : public TBaseModule, public virtual IMixdownModule {
 public:
  // Runs the dialog path for the playlist (the items as given, not yet split) in the module's instance.
  using TInteractiveRunner = std::function<void(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iItems)>;

  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  // EMessage "Mixdown is not available in this program" when no dialog was handed over.
  void MixdownPlaylistInteractive(const TRef<IPlaylist>& iItems) override;
  static void SetInteractiveRunner(TInteractiveRunner iRunner);
};

}  // namespace tarvok
