#include "player/player.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <filesystem>
#include <thread>

#include "base/memory.hpp"
#include "base/thread_priority.hpp"
#include "transport/http.hpp"

namespace lirato::player {

const Error& ErrNoTrack() {
  static const Error e("no hay un archivo cargado; llama a Play primero");
  return e;
}

namespace {

// Counts running tasks; wait() returns once none is left.
class WaitGroup {
 public:
  void add() {
    std::lock_guard lock(mu_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mu_);
    if (--count_ == 0) cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mu_;  // guards count_
  std::condition_variable cv_;
  int count_ = 0;
};

struct LoadResult {
  std::shared_ptr<decoder::Stream> stream;
  Error err;
};

// What passes from a load's loader to its waiter: "RECOVERING" notices (room for 3, more than
// the two retries, so the loader never blocks on them) and the one result, handed over only
// while both sides are there. A loader whose load ended before the waiter took the result
// keeps it and closes it.
struct Mailbox {
  std::mutex mu;  // guards the fields below
  std::condition_variable_any cv;
  std::deque<std::string> events;
  std::optional<LoadResult> result;
  bool taken = false;

  void event(std::string text) {
    std::lock_guard lock(mu);
    if (events.size() < 3) events.push_back(std::move(text));
    cv.notify_all();
  }
};

std::string withoutQuery(const std::string& address) {
  if (address.find("://") == std::string::npos || !transport::parseURL(address)) return address;
  const std::size_t q = address.find('?');
  if (q == std::string::npos) return address;
  const std::size_t hash = address.find('#', q);
  return address.substr(0, q) + (hash == std::string::npos ? std::string() : address.substr(hash));
}

bool samePathFold(const std::string& a, const std::string& b) {
  std::error_code ec1, ec2;
  const std::string x = std::filesystem::absolute(a, ec1).lexically_normal().string();
  const std::string y = std::filesystem::absolute(b, ec2).lexically_normal().string();
  if (ec1 || ec2) return false;
  return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](char c, char d) {
    return std::tolower(static_cast<unsigned char>(c)) == std::tolower(static_cast<unsigned char>(d));
  });
}

}  // namespace

struct Player::Impl : std::enable_shared_from_this<Impl> {
  std::mutex mu;                            // guards every field below but the task counters
  std::shared_ptr<decoder::Stream> stream;  // decoded song being played
  std::shared_ptr<audio::Output> output;
  std::shared_ptr<audio::Stream> audio;  // backend stream of the current song
  bool paused = false;
  std::vector<std::string> tracks;
  std::int64_t index = -1;
  std::string current;
  double volume = 1.0;
  Error lastError;
  decoder::HTTPS remote;
  std::optional<Context> cancel;  // the running load's context
  std::uint64_t generation = 0;
  std::string loading;
  int expectedRate = 44100;
  bool mono = false;
  std::shared_ptr<pcmProgress> progress;
  std::optional<std::int64_t> positionMS;
  std::optional<std::int64_t> durationMS;

  WaitGroup jobs;   // running loaders
  WaitGroup tasks;  // running loaders and waiters, for the player's end

  std::int64_t indexOf(const std::string& address) const {
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      if (tracks[i] == address) return static_cast<std::int64_t>(i);
    }
    return -1;
  }

  void cancelLoadLocked() {
    ++generation;
    if (cancel) {
      cancel->cancel();
      cancel.reset();
    }
    // The loader never takes mu and every step of a download honours the cancelled context.
    jobs.wait();
    loading.clear();
  }

  Error stopLocked() {
    if (!audio) return {};
    audio->Pause();
    if (progress) {
      positionMS = player::positionMS(*progress);
      durationMS = player::durationMS(*progress);
      progress.reset();
    }
    Error err = errors::join(audio->Err(), stream ? stream->Close() : Error{}, audio::closeIfCloser(*audio));
    audio.reset();
    stream.reset();
    paused = false;
    return err;
  }

  Error installLocked(std::shared_ptr<decoder::Stream> song, const std::string& address) {
    if (expectedRate != 0 && song->SampleRate() != expectedRate) {
      (void)song->Close();
      return Error("frecuencia MP3 distinta de la configuracion");
    }
    std::shared_ptr<audio::Source> src = song;
    if (mono) src = std::make_shared<monoReader>(std::move(src));
    auto prog = std::make_shared<pcmProgress>();
    prog->rate = song->SampleRate();
    prog->length = song->Length();
    src = std::make_shared<progressReader>(std::move(src), prog);

    if (!output) {
      (void)song->Close();
      return Error("backend de audio no configurado");
    }
    auto opened = output->Open(std::move(src), audio::PCMFormat{song->SampleRate(), 2, audio::SampleFormatInt16});
    if (!opened) {
      (void)song->Close();
      return opened.error();
    }
    std::shared_ptr<audio::Stream> backend = *opened;
    if (Error err = stopLocked()) {
      backend->Pause();
      (void)song->Close();
      return err;
    }
    stream = std::move(song);
    audio = backend;
    paused = false;
    progress = prog;
    positionMS = player::positionMS(*prog);
    durationMS = player::durationMS(*prog);
    current = address;
    lastError = {};
    index = indexOf(address);
    if (index < 0 && address.find("://") == std::string::npos) {
      for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (samePathFold(tracks[i], address)) {
          index = static_cast<std::int64_t>(i);
          break;
        }
      }
    }
    backend->SetVolume(volume);
    backend->Play();
    return {};
  }

  // The loader: downloads, verifies and decodes without any lock, then hands the result over.
  static void loader(std::shared_ptr<Impl> self, Context ctx, decoder::HTTPS settings, std::string address,
                     std::shared_ptr<Mailbox> box) {
    base::heavyJobStarted();
    auto r = settings.Open(ctx, address, [&box] { box->event(kRecovering); });
    LoadResult res{r ? *r : nullptr, r ? Error{} : r.error()};
    {
      std::unique_lock lock(box->mu);
      box->result = std::move(res);
      box->cv.notify_all();
      box->cv.wait(lock, ctx.token(), [&] { return box->taken; });
      if (!box->taken) {
        res = std::move(*box->result);
        box->result.reset();
      }
    }
    if (res.stream) (void)res.stream->Close();  // the load ended first: nobody takes it
    // What the load holds (its download client among it) goes before the task says it is done:
    // the player's end waits for that, and nothing of a load may outlive the player.
    res.stream.reset();
    settings.Client.reset();
    base::heavyJobEnded();
    self->jobs.done();
    self->tasks.done();
  }

  // The waiter: shows "RECOVERING", then installs the result if its load is still the current one.
  static void waiter(std::shared_ptr<Impl> self, Context ctx, std::uint64_t g, std::string address,
                     std::shared_ptr<Mailbox> box) {
    for (;;) {
      std::unique_lock lock(box->mu);
      box->cv.wait(lock, ctx.token(), [&] { return !box->events.empty() || box->result.has_value(); });
      if (!box->events.empty() && !ctx.done()) {
        std::string ev = std::move(box->events.front());
        box->events.pop_front();
        lock.unlock();
        std::lock_guard playerLock(self->mu);
        if (self->generation == g) self->loading = ev;
        continue;
      }
      if (!box->result) break;  // the load's context ended: leave the player alone
      LoadResult res = std::move(*box->result);
      box->result.reset();
      box->taken = true;
      box->cv.notify_all();
      lock.unlock();

      std::lock_guard playerLock(self->mu);
      if (self->generation == g) {
        self->loading.clear();
        Error err = res.err;
        if (!err) err = self->installLocked(std::move(res.stream), address);
        self->lastError = err;
        ctx.cancel();
        self->cancel.reset();
      } else if (res.stream) {
        (void)res.stream->Close();
      }
      break;
    }
    self->tasks.done();
  }
};

Player::Player(Options opts) : impl_(std::make_shared<Impl>()) {
  impl_->output = std::move(opts.output);
  impl_->remote = std::move(opts.remote);
  impl_->tracks = std::move(opts.tracks);
  impl_->expectedRate = opts.expectedRate;
  impl_->mono = opts.mono;
  impl_->volume = opts.volume;
}

Player::~Player() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->cancelLoadLocked();
    (void)impl_->stopLocked();
  }
  // A waiter may still be on its way out (it leaves the player alone once its load has ended).
  impl_->tasks.wait();
  // The download client goes with the player, whichever thread lets go of its state last.
  std::lock_guard lock(impl_->mu);
  impl_->remote.Client.reset();
}

Error Player::PlayVerified(const std::string& address, const std::string& hash) {
  Impl& p = *impl_;
  std::lock_guard lock(p.mu);
  if (!decoder::ValidURL(address)) return Error("audio requiere HTTPS");
  p.cancelLoadLocked();
  if (Error err = p.stopLocked()) return err;
  p.progress.reset();
  p.positionMS.reset();
  p.durationMS.reset();

  Context ctx = Context().withCancel();
  p.cancel = ctx;
  const std::uint64_t g = p.generation;
  p.current = address;
  p.index = p.indexOf(address);
  p.lastError = {};
  p.loading = kLoading;

  auto box = std::make_shared<Mailbox>();
  decoder::HTTPS settings = p.remote;
  settings.SHA256 = hash;
  p.jobs.add();
  p.tasks.add();
  p.tasks.add();
  // Both tasks keep the player's state alive; the player's end waits for them.
  std::thread(&Impl::loader, impl_, ctx, std::move(settings), address, box).detach();
  std::thread(&Impl::waiter, impl_, ctx, g, address, box).detach();
  return {};
}

Error Player::Pause() {
  std::lock_guard lock(impl_->mu);
  if (!impl_->audio) return ErrNoTrack();
  impl_->audio->Pause();
  impl_->paused = true;
  return impl_->audio->Err();
}

Error Player::Resume() {
  std::lock_guard lock(impl_->mu);
  if (!impl_->audio) return ErrNoTrack();
  if (Error err = impl_->audio->Err()) return err;
  if (impl_->paused) {
    impl_->audio->Play();
    impl_->paused = false;
  }
  return {};
}

Error Player::Stop() {
  std::lock_guard lock(impl_->mu);
  impl_->cancelLoadLocked();
  impl_->lastError = {};
  Error err = impl_->stopLocked();
  if (impl_->positionMS) impl_->positionMS = 0;
  return err;
}

Error Player::SetVolume(double volume) {
  if (!std::isfinite(volume) || volume < 0 || volume > 1) return Error("el volumen debe estar entre 0 y 1");
  std::lock_guard lock(impl_->mu);
  impl_->volume = volume;
  if (impl_->audio) impl_->audio->SetVolume(volume);
  return {};
}

State Player::GetState() {
  Impl& p = *impl_;
  std::lock_guard lock(p.mu);
  if (p.audio) {
    Error err = p.audio->Err();
    if (err || (!p.paused && !p.audio->IsPlaying())) p.lastError = p.stopLocked();
  }
  State s;
  if (p.audio) {
    s.Status = p.paused ? kPaused : kPlaying;
  } else if (!p.loading.empty()) {
    s.Status = p.loading;
  } else if (p.lastError) {
    s.Status = kError;
  } else {
    s.Status = kStopped;
  }
  s.Track = withoutQuery(p.current);
  s.Index = p.index;
  s.Total = static_cast<std::int64_t>(p.tracks.size());
  s.Volume = p.volume;
  s.Error = p.lastError;
  if (p.audio) {
    if (audio::LevelSource* level = audio::levelOf(*p.audio)) s.LevelDBFS = level->LevelDBFS();
  }
  if (p.progress) {
    s.PositionMS = positionMS(*p.progress);
    s.DurationMS = durationMS(*p.progress);
  } else {
    s.PositionMS = p.positionMS;
    s.DurationMS = p.durationMS;
  }
  return s;
}

std::shared_ptr<Player> NewRemote(std::shared_ptr<audio::Output> output, decoder::HTTPS remote, bool mono) {
  Options opts;
  opts.output = std::move(output);
  opts.remote = std::move(remote);
  opts.expectedRate = 44100;
  opts.mono = mono;
  opts.volume = 1.0;
  return std::make_shared<Player>(std::move(opts));
}

}  // namespace lirato::player
