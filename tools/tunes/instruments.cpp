// Builds the instruments: tones by summing band-limited harmonics (so the
// looped part repeats exactly), drums from swept sines and seeded noise.
#include "instruments.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace kvtunes {
namespace {

// Deterministic noise in [-1, 1): xorshift32 with a fixed seed per drum.
class Noise {
 public:
  // The seed must not be 0, since the shifts and xors would then return 0 forever. Fixed seeds
  // make every run produce the same samples.
  explicit Noise(std::uint32_t seed) : state_(seed) {}
  double Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<double>(state_) / 2147483648.0 - 1.0;
  }

 private:
  std::uint32_t state_;
};

// Signed strength of harmonic h, counted from 1. Square and triangle have odd harmonics only; the
// triangle's alternate in sign (1, -1/9, 1/25), and every fourth harmonic of the 25% pulse
// vanishes.
double HarmonicAmplitude(Wave wave, int h) {
  const double n = h;
  switch (wave) {
    case Wave::kSaw: return 1.0 / n;
    case Wave::kSquare: return h % 2 ? 1.0 / n : 0.0;
    case Wave::kPulse25: return std::sin(std::numbers::pi * n * 0.25) / n;
    case Wave::kTriangle: return h % 2 ? ((h / 2) % 2 ? -1.0 : 1.0) / (n * n) : 0.0;
  }
  return 0.0;
}

// At the corner the slope gives 0.5, and resonance adds its full value there; at twice the corner
// the slope is down to 1/17. cutoff must not be 0.
double LowpassGain(double h, double cutoff, double resonance) {
  const double x = h / cutoff;
  return 1.0 / (1.0 + x * x * x * x) + resonance * std::exp(-8.0 * (x - 1.0) * (x - 1.0));
}

// Scales to the full 8-bit range and makes the length even.
std::vector<std::int8_t> Quantize(const std::vector<double>& wave) {
  // The tiny floor keeps an all-silent wave from dividing by zero.
  double peak = 1e-9;
  for (double v : wave) peak = std::max(peak, std::abs(v));
  std::vector<std::int8_t> out;
  out.reserve(wave.size() + 1);
  for (double v : wave) {
    out.push_back(static_cast<std::int8_t>(std::clamp(std::lround(v / peak * 127.0), -127L, 127L)));
  }
  // Module files count sample lengths in two-byte words, hence the even size.
  if (out.size() % 2) out.push_back(0);
  return out;
}

// Tracker convention: a one-shot sample starts with a silent word.
ModSample OneShot(const std::string& name, const std::vector<double>& wave, std::uint8_t volume) {
  // The padding goes in before scaling; zeros neither alter the peak nor move away from 0.
  std::vector<double> padded(2, 0.0);
  padded.insert(padded.end(), wave.begin(), wave.end());
  ModSample s;
  s.name = name;
  s.data = Quantize(padded);
  s.volume = volume;
  return s;
}

// Level over the tone: quick rise, then an exponential glide to the sustain.
double ToneLevel(const ToneSpec& params, double t) {
  if (t < params.rise) return t / params.rise;
  // A tone without a loop has no sustain to reach, so it falls to zero at the end of the attack.
  if (params.loop_cycles == 0) return std::pow(1.0 - t, 2.0);
  if (t >= 1.0) return params.sustain;
  const double k = (t - params.rise) / (1.0 - params.rise);
  // The factor 1 - k brings the glide exactly to the sustain at k = 1, so the level does not jump
  // where the loop begins. With sustain 0.6, k = 0.5 gives about 0.63.
  return params.sustain + (1.0 - params.sustain) * std::exp(-4.0 * k) * (1.0 - k);
}

int DrumSamples(double length_ms) { return static_cast<int>(length_ms * kDrumRate_hz / 1000.0); }

double DrumTime_ms(int i) { return 1000.0 * i / kDrumRate_hz; }

// Ramps the last quarter of a drum down to silence.
double TailFade(int i, int n) { return std::min(1.0, 4.0 * (1.0 - static_cast<double>(i) / n)); }

}  // namespace

// A 64-sample period at about 4143.6 Hz sounds at 64.7 Hz, which works out as 35.8 and rounds to
// 36. The rounded-off fraction remains as a slight detuning.
int ToneBaseMidi(int cycle_len) {
  const double hz = kRateAtC1_hz / cycle_len;
  return static_cast<int>(std::lround(69.0 + 12.0 * std::log2(hz / 440.0)));
}

ModSample SynthTone(const std::string& name, const ToneSpec& params, std::uint8_t volume) {
  const int attack = params.attack_cycles * params.cycle_len;
  // At least 1 here, so the span below is never zero; loop keeps the raw count, so 0 still means
  // no loop.
  const int loop_cycles = std::max(params.loop_cycles, 1);
  const int loop = params.loop_cycles * params.cycle_len;
  const int total = attack + loop;
  const int harmonics = params.cycle_len / 2 - 1;
  // Cycles per sample of each voice; detuned voices gain or lose one period per loop.
  std::vector<double> freqs = {1.0 / params.cycle_len};
  if (params.voices == 3) {
    // With 16 cycles of 64 samples the voices make 15, 16 and 17 periods in 1024 samples. Whole
    // numbers of periods make the loop join without a click.
    const double span = static_cast<double>(loop_cycles * params.cycle_len);
    freqs.push_back((loop_cycles - 1) / span);
    freqs.push_back((loop_cycles + 1) / span);
  }
  std::vector<double> wave(static_cast<std::size_t>(total));
  for (int i = 0; i < total; ++i) {
    // t reaches 1 where the loop starts and stays there, so filter and level are constant
    // throughout the loop.
    const double t = attack > 0 ? std::min(1.0, static_cast<double>(i) / attack) : 1.0;
    // The square root moves the corner quickly at first: from 16 to 4, it is already at 10 after a
    // quarter of the attack.
    const double cutoff = params.cutoff_start + (params.cutoff_end - params.cutoff_start) * std::sqrt(t);
    double v = 0.0;
    for (double f : freqs) {
      // The second test drops harmonics above half the sample rate. It matters for the sharper
      // voice: harmonic 31 at 17/1024 is 0.515 and is skipped.
      for (int h = 1; h <= harmonics && h * f < 0.5; ++h) {
        const double a = HarmonicAmplitude(params.wave, h) * LowpassGain(h, cutoff, params.resonance);
        v += a * std::sin(2.0 * std::numbers::pi * h * f * i);
      }
    }
    wave[static_cast<std::size_t>(i)] = v * ToneLevel(params, t);
  }
  if (params.loop_cycles == 0) return OneShot(name, wave, volume);
  ModSample s;
  s.name = name;
  s.data = Quantize(wave);
  s.volume = volume;
  s.loop_start = static_cast<std::size_t>(attack);
  s.loop_length = static_cast<std::size_t>(loop);
  return s;
}

ModSample SynthKick(const std::string& name, const KickSpec& params, std::uint8_t volume) {
  const int n = DrumSamples(params.length_ms);
  Noise noise(0x2545F491u);
  std::vector<double> wave;
  double phase = 0.0;
  for (int i = 0; i < n; ++i) {
    const double t_ms = DrumTime_ms(i);
    const double hz = params.end_hz + (params.start_hz - params.end_hz) * std::exp(-t_ms / params.sweep_ms);
    // The phase is summed step by step because the pitch keeps falling; multiplying the current
    // pitch by the elapsed time would distort the sweep.
    phase += hz / kDrumRate_hz;
    const double fade = TailFade(i, n);
    double v = std::sin(2.0 * std::numbers::pi * phase) * std::exp(-t_ms / params.decay_ms) * fade;
    // The click skips the fade, as its 1.5 ms decay ends it long before the tail of a drum of
    // normal length.
    v += params.click * noise.Next() * std::exp(-t_ms / 1.5);
    // tanh rounds off the peaks, so a higher drive gives a denser sound rather than hard clipping.
    wave.push_back(std::tanh(params.drive * v));
  }
  return OneShot(name, wave, volume);
}

ModSample SynthSnare(const std::string& name, const SnareSpec& params, std::uint8_t volume) {
  const int n = DrumSamples(params.length_ms);
  Noise noise(0x9E3779B9u);
  std::vector<double> wave;
  double last = 0.0;
  for (int i = 0; i < n; ++i) {
    const double t_ms = DrumTime_ms(i);
    const double fade = TailFade(i, n);
    const double tone = std::sin(2.0 * std::numbers::pi * params.tone_hz * i / kDrumRate_hz) *
                        std::exp(-t_ms / params.tone_decay_ms);
    const double white = noise.Next();
    const double bright = white - 0.5 * last;  // tilts the noise towards the highs
    last = white;
    const double rattle = bright * std::exp(-t_ms / params.noise_decay_ms);
    // noise_mix shifts the balance from pure tone at 0 to pure noise at 1, and the fade covers
    // both.
    wave.push_back(((1.0 - params.noise_mix) * tone + params.noise_mix * rattle) * fade);
  }
  return OneShot(name, wave, volume);
}

ModSample SynthHat(const std::string& name, const HatSpec& params, std::uint8_t volume) {
  const int n = DrumSamples(params.length_ms);
  Noise noise(0x6C078965u);
  std::vector<double> wave;
  double prev = 0.0, prev2 = 0.0;
  for (int i = 0; i < n; ++i) {
    const double t_ms = DrumTime_ms(i);
    const double white = noise.Next();
    // A steady input cancels to 0, while one alternating between 1 and -1 comes out four times as
    // strong.
    const double high = white - 2.0 * prev + prev2;  // second difference: only the top octaves
    // prev2 must take the old prev before prev is replaced.
    prev2 = prev;
    prev = white;
    const double fade = TailFade(i, n);
    wave.push_back(high * std::exp(-t_ms / params.decay_ms) * fade);
  }
  return OneShot(name, wave, volume);
}

}  // namespace kvtunes
