// RecordVoiceTrack: the one way into voice tracking for the playout window, the database window and
// the mode "vt". It runs the recorder window for a pair of items, encodes the take into the module's
// output folder and only then copies the take's cue points into the items and inserts the voice item
// after A. A take is never lost: when the encoder fails or is cancelled the recording is kept as a
// WAV file (beside the target, else in the private temporary folder) named in the error, and the
// items and the playlist stay as they were.
//
//   TRef<IPlaylistItem> voice;
//   if (RecordVoiceTrack(instance, playlist, itemA, itemB, voice)) ...   // voice is in the playlist
//
// GUI thread only; the encoder runs on a worker while the progress window stays live.
#pragma once

#include <string>

#include "classes/interfaces.h"

class QDialog;

namespace tarvok {
class IFilePlaylistItem;
class IPlaylist;
class IPlaylistItem;
class ITarvokInstance;
}  // namespace tarvok

namespace tarvok::gui {

// Runs the recorder on iItemA and iItemB (either may be null) and puts the voice item into iList
// right after iItemA (at the top when iItemA is null or not in the list). False, with oNewItem null,
// when the recorder was not closed with SAVE. Raises when the module is missing, the output folder
// cannot be made, the take's name is not a "ram:" one ("Unexpected filename: %s") or the encoder
// fails; then nothing is changed.
bool RecordVoiceTrack(const TRef<ITarvokInstance>& iInstance, const TRef<IPlaylist>& iList,
                      const TRef<IPlaylistItem>& iItemA, const TRef<IPlaylistItem>& iItemB,
                      TRef<IPlaylistItem>& oNewItem);

// The encoding step alone: iVoice (a "ram:" item) encoded into iFolder ("$ROOTFOLDER\" and
// "$DATAFOLDER\" expanded, made with its parents) with the module's settings; on success iVoice
// names the file and drops its memory data. On failure iVoice is unchanged and the error names the
// WAV file that keeps the take.
void EncodeVoiceTrack(const TRef<ITarvokInstance>& iInstance, const std::string& iFolder,
                      const TRef<IFilePlaylistItem>& iVoice);

// Lets the voice-tracking module ("VT") fill PlayoutWindowHooks().RecordVoiceTrack and register the
// mode "vt".
void InstallVoiceTrackEntry();

}  // namespace tarvok::gui
