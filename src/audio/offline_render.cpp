// The offline render: a mixer (or any channel) pulled block by block as fast as the machine goes,
// into memory or into a WAV file.
#include <algorithm>
#include <vector>

#include "audio/bass_tools.h"
#include "audio/channel.h"
#include "audio/mixer.h"
#include "audio/wav_writer.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok::audio {

std::vector<float> RenderFrames(DWORD channel, int64_t frames, int64_t blockFrames) {
  auto ch = FindChannel(channel);
  if (!ch) RaiseBassError("BASS_ChannelGetData");
  const DWORD chans = ch->Info().chans;
  std::vector<float> out(size_t(frames) * chans);
  int64_t done = 0;
  while (done < frames) {
    int64_t got = ch->GetData(out.data() + done * chans, std::min(blockFrames, frames - done));
    CollectEndedSources();
    if (got <= 0) break;
    done += got;
  }
  out.resize(size_t(done) * chans);
  return out;
}

// Block by block into the file: a long render never holds more than one block in memory.
int64_t RenderToWav(DWORD channel, const std::filesystem::path& path, int64_t frames, int64_t blockFrames) {
  auto ch = FindChannel(channel);
  if (!ch) RaiseBassError("BASS_ChannelGetData");
  const DWORD chans = ch->Info().chans;
  if (frames > TWavFileWriter::MaxFrames(chans))
    throw ERangeError(Format("%lld frames do not fit into a WAV file", static_cast<long long>(frames)));
  TWavFileWriter wav(path, ch->Info().freq, chans);
  std::vector<float> block(size_t(std::max<int64_t>(0, std::min(blockFrames, frames))) * chans);
  int64_t done = 0;
  while (done < frames) {
    int64_t got = ch->GetData(block.data(), std::min(blockFrames, frames - done));
    CollectEndedSources();
    if (got <= 0) break;
    wav.Write(block.data(), got);
    done += got;
  }
  wav.Commit();
  return done;
}

}  // namespace tarvok::audio
