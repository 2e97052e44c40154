// Cue data: the free markers of a cueable item at positions inside its audio, chiefly track markers
// that split one long recording into tracks with their own title, artist, file and database entry,
// and their import from CUE sheets.
//
//   factory->RegisterClass(ICueDataItem::IID, CreateAdapter<TTrackCueDataItem>(), 0);        // the core
//   factory->RegisterClass(IAddableCueDataItem::IID, CreateAdapter<TTrackCueDataItem>(), 0); // module's
//
//   TRef<TCueData> markers = MakeRef<TCueData>(instance);
//   markers->LoadFromCueSheet("/srv/mixes/show.cue");   // one track marker per indented TRACK line
//   markers->GetItem(1)->GetParameters();               // "Artist - Title"
//   markers->GetXML(false);  // <CueData><CueDataItem Class="Track" Position="205.493"><Title>..
//
// Stored markers are made by the factory from their "Class"; "Marker" elements (the cue positions of
// older files, read by the cueable item itself) are skipped, and any other unknown class makes the
// load fail with the list unchanged.
#pragma once

#include <string>
#include <vector>

#include "classes/persistent_list.h"
#include "classes/text_functions.h"

namespace tarvok {

class ICueDataItem : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{68780D0C-D7C8-45BA-9C6B-02EE35C7332B}");
  // The class description ("Track Marker").
  virtual std::string GetDescription() = 0;
  virtual TTimeValue GetPosition() = 0;
  virtual void SetPosition(TTimeValue iValue) = 0;
  // What the marker carries, as one line for lists and editors.
  virtual std::string GetParameters() = 0;
};

class ITrackCueDataItem : public virtual ICueDataItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{59CE8B29-0394-4907-9FA0-81B55A7651D2}");
  virtual std::string GetTitle() = 0;
  virtual void SetTitle(const std::string& iValue) = 0;
  virtual std::string GetArtist() = 0;
  virtual void SetArtist(const std::string& iValue) = 0;
  virtual std::string GetFilename() = 0;
  virtual void SetFilename(const std::string& iValue) = 0;
  virtual std::string GetDatabaseID() = 0;
  virtual void SetDatabaseID(const std::string& iValue) = 0;
};

// The marker kinds a user may add in the cue-data editor are registered under this GUID.
class IAddableCueDataItem : public virtual ICueDataItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{D297E19B-096C-43EC-86E7-F8011FFA131E}");
};

class ICueData : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{B780B786-D885-44FB-B7A6-FCCDC6CD3967}");
  virtual TRef<ICueDataItem> GetItem(int iIndex) = 0;
  // Replaces the whole list, in one update, by the track markers of the sheet. Raises EOSError
  // before the list is touched when the file cannot be read.
  virtual void LoadFromCueSheet(const std::string& iFilename) = 0;
};

// The base of cue markers: a position and the parameters text of the marker kind.
class TBaseCueDataItem : public TPersistentListItem, public virtual ICueDataItem {
  TARVOK_SERIALIZABLE(TBaseCueDataItem, TPersistentListItem)
 public:
  explicit TBaseCueDataItem(const TRef<IInstanceData>& iInstance) : TBaseCueDataItem(iInstance, 0) {}
  TBaseCueDataItem(const TRef<IInstanceData>& iInstance, TTimeValue iPosition);
  // The cue data of items and sources list their markers without owning them, so a marker keeps a
  // lock of its own: read under its item's, its source's, a copy's, and nothing taken under it.
  const TLockClass* OrderClass() const override {
    static const TLockClass* const kClass = LockClassNamed("marker");
    return kClass;
  }
  // Sets the position given to the constructor once the declared defaults are in place.
  void AfterConstruction() override;

  static std::string GetClassTypeDescription(const std::string& iClassName);

  std::string GetDescription() override { return GetObjectClassDescription(); }
  TTimeValue GetPosition() override { return GetValue(fPosition); }
  void SetPosition(TTimeValue iValue) override { SetValue(fPosition, iValue); }
  std::string GetParameters() override;

 protected:
  // Called under the read lock; empty here.
  virtual std::string DoGetParameters() { return {}; }

 private:
  static void DeclareFields(TFieldDeclarations<TBaseCueDataItem>& f) {
    f.NodeName("CueDataItem");
    f.TimeValue("Position", &TBaseCueDataItem::fPosition).XMLAttribute();
  }

  TTimeValue fPosition = 0;
  TTimeValue fCreatedPosition = 0;
};

// A track marker: the track that starts at the marker's position.
class TTrackCueDataItem : public TBaseCueDataItem, public virtual ITrackCueDataItem, public virtual IAddableCueDataItem {
  TARVOK_CLASS_ATTRIBUTES(TTrackCueDataItem, ClassIDAttribute("Track"), ClassDescriptionAttribute("Track Marker"))
  TARVOK_SERIALIZABLE(TTrackCueDataItem, TBaseCueDataItem)
 public:
  using TBaseCueDataItem::TBaseCueDataItem;

  std::string GetTitle() override { return GetValue(fTitle); }
  void SetTitle(const std::string& iValue) override { SetValue(fTitle, iValue); }
  std::string GetArtist() override { return GetValue(fArtist); }
  void SetArtist(const std::string& iValue) override { SetValue(fArtist, iValue); }
  std::string GetFilename() override { return GetValue(fFilename); }
  void SetFilename(const std::string& iValue) override { SetValue(fFilename, iValue); }
  std::string GetDatabaseID() override { return GetValue(fDatabaseID); }
  void SetDatabaseID(const std::string& iValue) override { SetValue(fDatabaseID, iValue); }

 protected:
  // "Artist - Title", or whichever of the two is not empty.
  std::string DoGetParameters() override;

 private:
  static void DeclareFields(TFieldDeclarations<TTrackCueDataItem>& f) {
    f.String("Title", &TTrackCueDataItem::fTitle);
    f.String("Artist", &TTrackCueDataItem::fArtist);
    f.String("Filename", &TTrackCueDataItem::fFilename);
    f.String("DatabaseID", &TTrackCueDataItem::fDatabaseID);
  }

  std::string fTitle, fArtist, fFilename, fDatabaseID;
};

class TCueData : public TPersistentList, public virtual ICueData {
  TARVOK_SERIALIZABLE(TCueData, TPersistentList)
  TARVOK_PERSISTENT_LIST_GUIDS(ICueData::IID, ICueDataItem::IID)
 public:
  explicit TCueData(const TRef<IInstanceData>& iInstance) : TCueData(iInstance, false) {}
  TCueData(const TRef<IInstanceData>& iInstance, bool iOwnsObjects) : TPersistentList(iInstance, iOwnsObjects) {}

  // ICueData
  TRef<ICueDataItem> GetItem(int iIndex) override;
  void LoadFromCueSheet(const std::string& iFilename) override;

 protected:
  // Skips "Marker" elements; other classes come from the factory.
  TRef<IPersistentListItem> CreateItem(const std::vector<TRef<IFactoryClass>>& iClasses,
                                       const std::string& iClassID) override;

 private:
  static void DeclareFields(TFieldDeclarations<TCueData>& f) { f.NodeName("CueData"); }
};

}  // namespace tarvok
