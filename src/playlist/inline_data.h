// IInlineData and TInlineData: a block of binary data held in memory (an item's icon picture, album
// art taken from a file or a cache) with its Base64 text, size and MD5 hash.
//
//   TRef<TInlineData> art = MakeRef<TInlineData>(instance);
//   art->LoadFromFile("/srv/art/cover.jpg");   // raises EOSError, data unchanged, when unreadable
//   art->GetHash();                            // 32 upper-case hex digits of the bytes' MD5
//   art->GetBase64String();                    // one line, standard alphabet, "=" padding
//
// Every marked change (all but Write and WriteToStream) sets all change bits, so the end of its
// update notifies the observers, recomputes the hash and sets the position to 0. Write alone marks
// nothing: the hash stays as it was until a marked change follows.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "classes/interfaces.h"
#include "classes/update_object.h"

namespace tarvok {

// An object that can write itself to a byte stream (a picture, for one).
class IStreamPersist : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{33C999AF-B2CE-4002-A766-78904BA02431}");
  virtual void SaveToStream(std::ostream& iStream) = 0;
};

class IInlineData : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{E054EA6F-161B-44BC-BD85-A52E9C7EB6B9}");
  // The bytes of iValue (which may be this object); raises EInvalidPointer for null.
  virtual void Assign(const TRef<IInlineData>& iValue) = 0;
  virtual void Clear() = 0;
  virtual bool HasData() = 0;
  virtual std::string GetBase64String() = 0;
  virtual int64_t GetSize() = 0;
  // Empty until the first marked change has ended.
  virtual std::string GetHash() = 0;
  // A copy of the bytes.
  virtual std::string AsString() = 0;
  // Characters outside the Base64 alphabet ("=", line breaks, blanks, garbage) are skipped.
  virtual void SetBase64String(std::string_view iValue) = 0;
  // Writes iCount bytes at the current position, extending the data as needed; marks no change.
  // A count of 0 or less writes nothing; raises EInvalidPointer for null iFrom with bytes to write.
  virtual void Write(const void* iFrom, int32_t iCount) = 0;
  // Copies the whole data to iStream and leaves the position at its end; marks no change. Raises
  // EOSError when the stream fails.
  virtual void WriteToStream(std::ostream& iStream) = 0;
  // Raises EOSError (data unchanged, no change marked) for a file that cannot be read.
  virtual void LoadFromFile(const std::string& iFilename) = 0;
  // All of iStream from its start (from where it stands when it cannot seek). Raises EOSError, data
  // unchanged, when the stream fails.
  virtual void LoadFromStream(std::istream& iStream) = 0;
  // What iPersist writes of itself; raises EInvalidPointer for null and leaves the data unchanged
  // when iPersist or the stream fails.
  virtual void LoadFromStreamPersist(const TRef<IStreamPersist>& iPersist) = 0;
};

class TInlineData : public TUpdateObject, public IInlineData {
 public:
  explicit TInlineData(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance) {}
  // Shares iSharedLock with its owner (an item's icon data shares the item's lock).
  TInlineData(const TRef<IInstanceData>& iInstance, const TRef<IMutex>& iSharedLock)
      : TUpdateObject(iInstance, iSharedLock) {}

  void Assign(const TRef<IInlineData>& iValue) override;
  void Clear() override;
  bool HasData() override;
  std::string GetBase64String() override;
  int64_t GetSize() override;
  std::string GetHash() override;
  std::string AsString() override;
  void SetBase64String(std::string_view iValue) override;
  void Write(const void* iFrom, int32_t iCount) override;
  void WriteToStream(std::ostream& iStream) override;
  void LoadFromFile(const std::string& iFilename) override;
  void LoadFromStream(std::istream& iStream) override;
  void LoadFromStreamPersist(const TRef<IStreamPersist>& iPersist) override;

 protected:
  // Recomputes the hash and moves the position to 0.
  void IncUpdateState() override;

 private:
  // Inside an update: the data becomes iBytes, all change bits.
  void Replace(std::string iBytes);

  // Guarded by the object's lock.
  std::string fData;
  size_t fPosition = 0;
  std::string fHash;
};

}  // namespace tarvok
