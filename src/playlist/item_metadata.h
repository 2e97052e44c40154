// The metadata of one playlist entry: what belongs to an item's place in one playlist rather than to
// the item itself (its unique identifier, play state and flags, stored with the entry) and the run-time
// results of the playlist's time calculation (offset, start times, calculated durations, status flags).
//
// A playlist creates one TPlaylistItemMetadata per entry with itself as owner; the metadata shares the
// playlist's lock and reports its changes to it:
//
//   TRef<IInterface> TPlaylist::CreateMetadata(const TRef<IInterface>&) {
//     return TRef<IInterface>(MakeRef<TPlaylistItemMetadata>(fInstance, this).Get());
//   }
//
//   metadata->SetState(pisHistory);            // "METADATA_CHANGE" with cdMDState
//   metadata->BeginUpdate();                   // the time calculation, once per entry:
//   metadata->SetOffset(312.5);                //   run-time setters mark nothing themselves;
//   metadata->SetStartTime(sttCalculated, t);  //   the end of the update compares with the values
//   metadata->EndUpdate();                     //   at its start: one cdMDStatus at most
//
// Stored with the entry's element: <PlaylistItem Class=".." .. ID="{..}" State="History"/>; a normal
// entry writes no "State", an entry without flags no "Flags".
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "classes/enums.h"
#include "classes/persistent_list.h"
#include "classes/text_functions.h"
#include "platform/datetime.h"

namespace tarvok {

// Still to play, playing now, played.
TARVOK_ENUM(TPlaylistItemState, "pis", (pisNormal, pisPlaying, pisHistory));

// The stored flags of an entry.
TARVOK_ENUM(TPlaylistItemFlag, "pif", (pifDummy));
using TPlaylistItemFlags = TSet<TPlaylistItemFlag>;

// sttStarted: when the item really started (the playback engine); sttCalculated: the planned start;
// sttReal: kept for the engine; sttSinceLastBreak: the planned start less the start of the last break
// item before the entry. Each is -1.0 when it cannot be computed.
TARVOK_ENUM(TStartTimeType, "stt", (sttStarted, sttCalculated, sttReal, sttSinceLastBreak));

// cdtTotal: kept for other users; cdtRemaining: the item's duration (for the playing entry possibly
// what is left); cdtUnderrun: the gap before a fixed-time chain that this entry heads.
TARVOK_ENUM(TCalculatedDurationType, "cdt", (cdtTotal, cdtRemaining, cdtUnderrun));

// The run-time state of an entry, set by the time calculation, the error check and the engine.
TARVOK_ENUM(TPlaylistItemStatusFlag, "pisf",
            (pisfInLinkChain, pisfError, pisfPrebufferError, pisfFixedStart, pisfFixedStartWait, pisfOverflow,
             pisfWasStarted, pisfPrebuffering, pisfRealtime));
using TPlaylistItemStatusFlags = TSet<TPlaylistItemStatusFlag>;

// Change bits of entry metadata, shared with the views that repaint an entry. cdMDBacktiming, cdMDLink
// and cdMDTiming are raised by the playback engine's metadata.
inline constexpr uint32_t cdMDGeneral = 1;
inline constexpr uint32_t cdMDBacktiming = 2;
inline constexpr uint32_t cdMDState = 4;
inline constexpr uint32_t cdMDLink = 8;
inline constexpr uint32_t cdMDFlags = 16;
inline constexpr uint32_t cdMDTiming = 32;
inline constexpr uint32_t cdMDStatus = 64;

class IPersistentPlaylistItemMetadata : public virtual IPersistentListItemMetadata {
 public:
  static constexpr TGUID IID = TGUID::Parse("{FC5BB21C-94CC-4271-A50A-C5549C2111F6}");
  virtual std::string GetUniqueID() = 0;
  // Compared case-sensitively; a change marks cdMDGeneral.
  virtual void SetUniqueID(const std::string& iValue) = 0;
  virtual TPlaylistItemState GetState() = 0;
  // A change marks cdMDState.
  virtual void SetState(TPlaylistItemState iValue) = 0;
  virtual TPlaylistItemFlags GetFlags() = 0;
  // A change marks cdMDFlags.
  virtual void SetFlags(const TPlaylistItemFlags& iValue) = 0;
};

// The run-time setters mark no change bit: the end of the metadata's outermost update raises
// cdMDStatus when the offset, the status flags or a calculated duration differ from the values at its
// start. Start times alone raise nothing; the playlist announces recalculated times itself.
class IPlaylistItemMetadata : public virtual IPersistentPlaylistItemMetadata {
 public:
  static constexpr TGUID IID = TGUID::Parse("{F684D9A3-3008-4A19-9134-8F7CE51B3E89}");
  // The sum of the effective playback durations of all entries before this one, in seconds.
  virtual TTimeValue GetOffset() = 0;
  virtual void SetOffset(TTimeValue iValue) = 0;
  virtual TPlaylistItemStatusFlags GetStatusFlags() = 0;
  virtual void SetStatusFlags(const TPlaylistItemStatusFlags& iValue) = 0;
  // ERangeError for a type outside the enumeration.
  virtual TDateTime GetStartTime(TStartTimeType iType) = 0;
  virtual void SetStartTime(TStartTimeType iType, TDateTime iValue) = 0;
  virtual TTimeValue GetCalculatedDuration(TCalculatedDurationType iType) = 0;
  virtual void SetCalculatedDuration(TCalculatedDurationType iType, TTimeValue iValue) = 0;

  // What one pass of the playlist's time calculation sets on an entry.
  struct TCalculatedTimes {
    TTimeValue Offset = 0;
    TDateTime Start = -1.0;           // sttCalculated
    TDateTime SinceLastBreak = -1.0;  // sttSinceLastBreak
    TTimeValue Remaining = 0;         // cdtRemaining
    TTimeValue Underrun = 0;          // cdtUnderrun
    TPlaylistItemStatusFlags StatusFlags;
  };
  // Whether the entry holds exactly these values already: a pass that would change nothing on it
  // leaves it alone.
  virtual bool HoldsCalculatedTimes(const TCalculatedTimes& iTimes) { return false; }
  // The same as the six setters one after the other.
  virtual void SetCalculatedTimes(const TCalculatedTimes& iTimes) {
    SetOffset(iTimes.Offset);
    SetStartTime(sttCalculated, iTimes.Start);
    SetStartTime(sttSinceLastBreak, iTimes.SinceLastBreak);
    SetCalculatedDuration(cdtRemaining, iTimes.Remaining);
    SetCalculatedDuration(cdtUnderrun, iTimes.Underrun);
    SetStatusFlags(iTimes.StatusFlags);
  }
};

// What a playlist entry stores: its identifier, state and flags.
class TPersistentPlaylistItemMetadata : public TPersistentListItemMetadata,
                                        public virtual IPersistentPlaylistItemMetadata {
  TARVOK_CLASS_ATTRIBUTES(TPersistentPlaylistItemMetadata, ClassIDAttribute("PersistentPlaylistItemMetadata"))
  TARVOK_SERIALIZABLE(TPersistentPlaylistItemMetadata, TPersistentListItemMetadata)
 public:
  using TPersistentListItemMetadata::TPersistentListItemMetadata;

  std::string GetUniqueID() override { return GetValue(fUniqueID); }
  void SetUniqueID(const std::string& iValue) override { SetValueDetails(fUniqueID, iValue, cdMDGeneral); }
  TPlaylistItemState GetState() override { return GetValue(fState); }
  void SetState(TPlaylistItemState iValue) override { SetValueDetails(fState, iValue, cdMDState); }
  TPlaylistItemFlags GetFlags() override { return GetValue(fFlags); }
  void SetFlags(const TPlaylistItemFlags& iValue) override { SetValueDetails(fFlags, iValue, cdMDFlags); }

  // The identifier itself, without a copy, for the list that owns the metadata while it holds the
  // lock they share (TPersistentList::IsOwnMetadata).
  const std::string& HeldUniqueID() const { return fUniqueID; }

 private:
  static void DeclareFields(TFieldDeclarations<TPersistentPlaylistItemMetadata>& f) {
    f.String("ID", &TPersistentPlaylistItemMetadata::fUniqueID).XMLAttribute().Change(cdMDGeneral);
    f.Enum("State", &TPersistentPlaylistItemMetadata::fState, pisNormal).XMLAttribute().Change(cdMDState);
    f.EnumSet("Flags", &TPersistentPlaylistItemMetadata::fFlags, "Flag").Change(cdMDFlags);
  }

  std::string fUniqueID;
  TPlaylistItemState fState = pisNormal;
  TPlaylistItemFlags fFlags;
};

// The metadata a playlist creates: the stored part plus the results of the time calculation.
class TPlaylistItemMetadata : public TPersistentPlaylistItemMetadata, public virtual IPlaylistItemMetadata {
  TARVOK_CLASS_ATTRIBUTES(TPlaylistItemMetadata, ClassIDAttribute("PlaylistItemMetadata"))
  TARVOK_SERIALIZABLE(TPlaylistItemMetadata, TPersistentPlaylistItemMetadata)
 public:
  using TPersistentPlaylistItemMetadata::TPersistentPlaylistItemMetadata;

  TTimeValue GetOffset() override { return GetValue(fOffset); }
  void SetOffset(TTimeValue iValue) override { SetValueDetails(fOffset, iValue, 0); }
  TPlaylistItemStatusFlags GetStatusFlags() override { return GetValue(fStatusFlags); }
  void SetStatusFlags(const TPlaylistItemStatusFlags& iValue) override { SetValueDetails(fStatusFlags, iValue, 0); }
  TDateTime GetStartTime(TStartTimeType iType) override;
  void SetStartTime(TStartTimeType iType, TDateTime iValue) override;
  TTimeValue GetCalculatedDuration(TCalculatedDurationType iType) override;
  void SetCalculatedDuration(TCalculatedDurationType iType, TTimeValue iValue) override;
  // In one hold of the lock: the calculation sets every entry of a list on each pass.
  void SetCalculatedTimes(const TCalculatedTimes& iTimes) override;
  bool HoldsCalculatedTimes(const TCalculatedTimes& iTimes) override;

 protected:
  using TStartTimes = std::array<TDateTime, TEnum<TStartTimeType>::kCount>;
  using TCalculatedDurations = std::array<TTimeValue, TEnum<TCalculatedDurationType>::kCount>;

  void DoBeginUpdate() override;
  void DoEndUpdate() override;
  // Copies the stored fields and the actual start; the calculated values are the receiving
  // playlist's to compute. EIntfCastError, with nothing copied, for a source that is not
  // IPlaylistItemMetadata.
  void DoAssign(TSerializableObject& iSource, bool iCopy) override;

  TTimeValue fOffset = 0;
  TPlaylistItemStatusFlags fStatusFlags;
  TStartTimes fStartTimes{-1.0, -1.0, -1.0, -1.0};
  TCalculatedDurations fCalculatedDurations{};
  // The values when the current outermost update began.
  TTimeValue fLastOffset = 0;
  TPlaylistItemStatusFlags fLastStatusFlags;
  TStartTimes fLastStartTimes{-1.0, -1.0, -1.0, -1.0};
  TCalculatedDurations fLastCalculatedDurations{};
};

}  // namespace tarvok
