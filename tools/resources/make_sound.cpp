// Makes resources/sound.wav: a short eerie bell tune over a low drone, as 8-bit unsigned mono
// PCM at 20 kHz. The output is fully determined by this file (fixed dither seed, no clock).
//
// Rebuild and rerun from the repository root:
//   g++ -std=c++20 -O2 -Wall -Wextra tools/resources/make_sound.cpp -o /tmp/make_sound
//   /tmp/make_sound resources/sound.wav

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <numbers>
#include <random>
#include <vector>

namespace {

// --- Output format -------------------------------------------------------------------------
constexpr int kSampleRate = 20000;
constexpr int kSampleCount = 158837;  // 7.94 s; odd, so the data chunk gets one pad byte.
constexpr int kSilence = 128;         // Unsigned 8-bit PCM centre.
constexpr double kPeakLevel = 100.0;  // Loudest sample sits this far from the centre.

// --- Tune ----------------------------------------------------------------------------------
struct Note {
  double start;  // seconds
  double pitch;  // Hz
  double level;  // relative loudness
};

// Equal-tempered pitches used by the motif.
constexpr double kE2 = 82.407;
constexpr double kB2 = 123.471;
constexpr double kE3 = 164.814;
constexpr double kDSharp4 = 311.127;
constexpr double kE4 = 329.628;
constexpr double kFSharp4 = 369.994;
constexpr double kG4 = 391.995;
constexpr double kASharp4 = 466.164;
constexpr double kB4 = 493.883;

// A rising minor triad that slips down a semitone onto the tritone, then sinks back to the
// tonic through the leading note. The last note has the most room, so its echoes ring out.
constexpr std::array<Note, 7> kMotif = {{
    {0.20, kE4, 1.00},
    {0.95, kG4, 0.90},
    {1.70, kB4, 0.95},
    {2.45, kASharp4, 1.00},
    {3.40, kFSharp4, 0.85},
    {4.10, kDSharp4, 0.90},
    {4.95, kE4, 1.10},
}};

// --- Bell voice ----------------------------------------------------------------------------
// A glassy bell: a strong fundamental plus a few weaker, slightly inharmonic partials. Higher
// partials die away faster, so each note starts bright and settles into a pure hum.
struct Partial {
  double ratio;      // frequency relative to the note's pitch
  double amplitude;  // relative to the fundamental
  double decay;      // seconds for the partial to fall to 1/e
};
constexpr std::array<Partial, 4> kBellPartials = {{
    {1.000, 1.00, 2.40},
    {2.012, 0.32, 1.10},
    {2.760, 0.14, 0.55},
    {4.070, 0.07, 0.30},
}};
// Each partial is a pair of sines detuned by this ratio either side of it; the pair beats
// slowly, which gives the glassy shimmer.
constexpr double kDetune = 0.0016;
constexpr double kBellAttack = 0.045;  // seconds; a soft rub rather than a strike
constexpr double kBellGain = 0.55;
constexpr double kTremoloRate = 4.6;  // Hz
constexpr double kTremoloDepth = 0.14;

// --- Drone ---------------------------------------------------------------------------------
constexpr double kDroneGain = 0.22;
constexpr double kDroneSwellIn = 1.6;      // seconds for the drone to rise from nothing
constexpr double kDroneWobbleRate = 0.23;  // Hz; a slow breathing of the drone level
constexpr double kDroneWobbleDepth = 0.25;

// --- Echo ----------------------------------------------------------------------------------
// Two feedback taps at unrelated delays smear the notes into a cavernous tail.
constexpr double kEchoDelayA = 0.370;  // seconds
constexpr double kEchoDelayB = 0.530;
constexpr double kEchoGainA = 0.36;
constexpr double kEchoGainB = 0.20;

// --- Whole-file envelope -------------------------------------------------------------------
constexpr double kFadeInSeconds = 0.015;  // long enough to avoid a click at the very start
constexpr double kFadeOutStart = 6.40;    // seconds; from here the sound sinks to silence
constexpr std::uint32_t kDitherSeed = 0x51A7E5u;

constexpr double kTwoPi = 2.0 * std::numbers::pi;

double secondsOf(int sample) {
  return static_cast<double>(sample) / kSampleRate;
}

// Raised-cosine ramp from 0 at x <= 0 to 1 at x >= 1, with zero slope at both ends.
double smoothRamp(double x) {
  const double clamped = std::clamp(x, 0.0, 1.0);
  return 0.5 - 0.5 * std::cos(std::numbers::pi * clamped);
}

double bellNote(const Note& note, double t) {
  const double age = t - note.start;
  if (age < 0.0) return 0.0;
  const double attack = smoothRamp(age / kBellAttack);
  double sum = 0.0;
  for (const Partial& partial : kBellPartials) {
    const double frequency = note.pitch * partial.ratio;
    const double pair = std::sin(kTwoPi * frequency * (1.0 - kDetune) * age) +
                        std::sin(kTwoPi * frequency * (1.0 + kDetune) * age);
    sum += 0.5 * pair * partial.amplitude * std::exp(-age / partial.decay);
  }
  return note.level * attack * sum;
}

double bells(double t) {
  double sum = 0.0;
  for (const Note& note : kMotif) sum += bellNote(note, t);
  const double tremolo = 1.0 - kTremoloDepth * (0.5 + 0.5 * std::sin(kTwoPi * kTremoloRate * t));
  return kBellGain * tremolo * sum;
}

// Open fifth on the tonic with a quiet octave above, slightly detuned so it never sits still.
double drone(double t) {
  const double swell = smoothRamp(t / kDroneSwellIn);
  const double wobble =
      1.0 - kDroneWobbleDepth * (0.5 + 0.5 * std::sin(kTwoPi * kDroneWobbleRate * t));
  const double tone = std::sin(kTwoPi * kE2 * t) + 0.6 * std::sin(kTwoPi * kB2 * 1.001 * t) +
                      0.25 * std::sin(kTwoPi * kE3 * 0.998 * t);
  return kDroneGain * swell * wobble * tone;
}

void addEchoes(std::vector<double>& signal) {
  const auto delayA = static_cast<std::size_t>(std::lround(kEchoDelayA * kSampleRate));
  const auto delayB = static_cast<std::size_t>(std::lround(kEchoDelayB * kSampleRate));
  for (std::size_t i = 0; i < signal.size(); ++i) {
    if (i >= delayA) signal[i] += kEchoGainA * signal[i - delayA];
    if (i >= delayB) signal[i] += kEchoGainB * signal[i - delayB];
  }
}

// Gain applied to the finished mix: a quick fade-in against clicks and a long fade-out, both
// reaching exactly zero at the first and last sample.
double fileEnvelope(int sample) {
  const double t = secondsOf(sample);
  const double end = secondsOf(kSampleCount - 1);
  const double fadeIn = smoothRamp(t / kFadeInSeconds);
  const double fadeOut = 1.0 - smoothRamp((t - kFadeOutStart) / (end - kFadeOutStart));
  return fadeIn * fadeOut;
}

std::vector<double> synthesize() {
  std::vector<double> signal(kSampleCount);
  for (int i = 0; i < kSampleCount; ++i) {
    const double t = secondsOf(i);
    signal[i] = bells(t) + drone(t);
  }
  addEchoes(signal);
  for (int i = 0; i < kSampleCount; ++i) signal[i] *= fileEnvelope(i);
  return signal;
}

// Uniform value in [0, 1) from the raw generator output; avoids the standard distributions,
// whose results are allowed to differ between library implementations.
double unitUniform(std::mt19937& generator) {
  return static_cast<double>(generator() >> 8) / static_cast<double>(1u << 24);
}

// Scales the mix to the target peak and rounds to 8 bits with triangular dither. The dither is
// scaled by the file envelope too, so the silent ends are exactly the centre value.
std::vector<std::uint8_t> quantize(const std::vector<double>& signal) {
  double peak = 0.0;
  for (double value : signal) peak = std::max(peak, std::abs(value));
  const double scale = (kPeakLevel - 1.0) / peak;  // leave room for one step of dither

  std::mt19937 generator(kDitherSeed);
  std::vector<std::uint8_t> samples(signal.size());
  for (std::size_t i = 0; i < signal.size(); ++i) {
    const double dither = unitUniform(generator) - unitUniform(generator);
    const double value = kSilence + scale * signal[i] + dither * fileEnvelope(static_cast<int>(i));
    samples[i] = static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
  }
  return samples;
}

void putU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void putU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
  }
}

void putTag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
  out.insert(out.end(), tag, tag + 4);
}

// RIFF/WAVE with a 16-byte PCM "fmt " chunk and a "data" chunk, nothing else. RIFF chunks are
// word aligned, so an odd-length data chunk is followed by a zero pad byte that its size field
// does not count.
std::vector<std::uint8_t> encodeWave(const std::vector<std::uint8_t>& samples) {
  constexpr std::uint16_t kPcmFormat = 1;
  constexpr std::uint16_t kChannels = 1;
  constexpr std::uint16_t kBitsPerSample = 8;
  constexpr std::uint16_t kBlockAlign = kChannels * kBitsPerSample / 8;
  constexpr std::uint32_t kFmtChunkSize = 16;

  const auto dataSize = static_cast<std::uint32_t>(samples.size());
  const std::uint32_t padSize = dataSize % 2;
  const std::uint32_t riffSize = 4 + (8 + kFmtChunkSize) + (8 + dataSize + padSize);

  std::vector<std::uint8_t> out;
  putTag(out, "RIFF");
  putU32(out, riffSize);
  putTag(out, "WAVE");
  putTag(out, "fmt ");
  putU32(out, kFmtChunkSize);
  putU16(out, kPcmFormat);
  putU16(out, kChannels);
  putU32(out, kSampleRate);
  putU32(out, kSampleRate * kBlockAlign);
  putU16(out, kBlockAlign);
  putU16(out, kBitsPerSample);
  putTag(out, "data");
  putU32(out, dataSize);
  out.insert(out.end(), samples.begin(), samples.end());
  if (padSize != 0) out.push_back(0);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " OUTPUT.wav\n";
    return 2;
  }
  const std::vector<std::uint8_t> bytes = encodeWave(quantize(synthesize()));
  std::ofstream file(argv[1], std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (!file) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
