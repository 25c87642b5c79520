/*
 * Keeps secrets under a (service, account) pair, either in a mutex-guarded map or in the desktop's
 * keychain through QtKeychain. A keychain call passes three stages: the probe is asked whether a
 * keyring exists, a QCoreApplication must be present, and then a job is queued to the store's own
 * thread while the caller blocks on a future. The job's QKeychain error is turned into a status or
 * a CredentialError, with "entry not found" kept apart from failure. One process-wide store,
 * guarded by its own mutex, is created on first request unless one was installed before.
 */
#include "account/credential_store.h"
#include "platform/secret_service_dbus.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <future>
#include <functional>

#include <qt6keychain/keychain.h>

namespace qm::account {
namespace {

// Guards the pointer below, not the store it points to: callers use the store after the lock is
// released.
std::mutex g_default_mutex;
std::shared_ptr<CredentialStore> g_default_store;

// Bounds how long a caller blocks, for instance while the desktop shows an unlock prompt that
// nobody answers.
constexpr auto kKeychainPatience = std::chrono::seconds(30);

// Starts out as an error, so an outcome that was never filled in cannot pass for success. `data`
// is filled by read jobs alone.
struct JobOutcome {
  QKeychain::Error error = QKeychain::OtherError;
  std::string error_text;
  std::string data;
};

}  // namespace

struct KeychainCredentialStore::Worker {
  QThread thread;
  QObject* context = nullptr;  // lives on `thread`; jobs are started from it

  // Starts `make_job()` on the keychain thread and waits for its answer, at most 30 s. A job that
  // answers later is dropped there (the promise is shared).
  JobOutcome run(std::function<QKeychain::Job*()> make_job) {
    auto promise = std::make_shared<std::promise<JobOutcome>>();
    auto answer = promise->get_future();
    // The queued connection makes the lambda run in the event loop of the context's thread,
    // whichever thread calls run(). Both the job's creation and its start therefore happen there.
    const bool posted = QMetaObject::invokeMethod(
        context,
        [make_job = std::move(make_job), promise] {
          QKeychain::Job* job = make_job();
          // The job deletes itself once it has finished, so no pointer to it is kept here and a
          // caller that has given up leaves nothing to free.
          job->setAutoDelete(true);
          // Connected before start(), so that the finish cannot be missed. With the job as the
          // context object, the handler runs on the keychain thread.
          QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job* finished) {
            JobOutcome outcome{finished->error(), finished->errorString().toStdString(), {}};
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished)) outcome.data = read->textData().toStdString();
            promise->set_value(std::move(outcome));
          });
          job->start();
        },
        Qt::QueuedConnection);
    if (!posted) return {QKeychain::OtherError, "the keychain thread is not running", {}};
    // Giving up does not stop the job. After a timeout the caller is told of a failure, although
    // the keychain may still carry out the write or the removal.
    if (answer.wait_for(kKeychainPatience) != std::future_status::ready) {
      return {QKeychain::OtherError, "the keychain did not answer within 30 s", {}};
    }
    return answer.get();
  }
};

// A null `probe` is replaced by the D-Bus one, so `probe_` can be used without a check.
KeychainCredentialStore::KeychainCredentialStore(std::shared_ptr<platform::SecretServiceProbe> probe)
    : probe_(probe ? std::move(probe) : std::make_shared<platform::DbusSecretServiceProbe>()),
      worker_(std::make_unique<Worker>()) {
  worker_->thread.setObjectName(QStringLiteral("quimbral-keychain"));
  worker_->context = new QObject;
  // An object can be pushed to another thread only from the thread it lives on, so this is done
  // here by its creator. Jobs posted before the new thread's event loop is running wait in its
  // queue.
  worker_->context->moveToThread(&worker_->thread);
  worker_->thread.start();
}

KeychainCredentialStore::~KeychainCredentialStore() {
  worker_->thread.quit();
  // Destroying a QThread that is still running brings the process down. After 2 s without an end,
  // the Worker is therefore released from its unique_ptr instead of being destroyed with the
  // store.
  if (!worker_->thread.wait(QDeadlineTimer(2000))) {
    (void)worker_.release();  // a job that never ends keeps its thread; leave both to the process exit
    return;
  }
  // The thread has ended, so nothing runs on the context any more. A deleteLater() queued at the
  // thread's end is not delivered when its event loop never handled an event (a store whose every
  // call was answered by the reachability check), so the context is deleted here.
  delete worker_->context;
}

CredentialRead MemoryCredentialStore::read(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  const auto it = items_.find({service, account});
  if (it == items_.end()) return {CredentialStatus::Missing, {}, {}};
  return {CredentialStatus::Found, it->second, {}};
}

// An existing secret under the same pair is replaced; the in-memory write has no failure of its
// own to report.
Result<void, CredentialError> MemoryCredentialStore::write(const std::string& service, const std::string& account,
                                                       const std::string& secret) {
  std::lock_guard lock(mutex_);
  items_[{service, account}] = secret;
  return {};
}

CredentialRemoval MemoryCredentialStore::remove(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  // erase() returns the number of items removed, 0 or 1 for a map: 1 becomes Found, 0 becomes
  // Missing.
  return {items_.erase({service, account}) ? CredentialStatus::Found : CredentialStatus::Missing, {}};
}

std::string CredentialError::message() const {
  switch (kind) {
    case Kind::Unreachable: return keyring.message();
    case Kind::NoApplication: return "no application object for the keychain";
    case Kind::Keychain: return detail;
  }
  return detail;
}

Result<void, platform::KeyringMissing> KeychainCredentialStore::reachable() { return probe_->check(); }

// Found carries the secret, possibly an empty one; Missing carries neither secret nor error. The
// error text is filled for Unreachable as well as for Failed.
CredentialRead KeychainCredentialStore::read(const std::string& service, const std::string& account) {
  if (auto there = reachable(); !there) return {CredentialStatus::Unreachable, {}, there.error().message()};
  if (!QCoreApplication::instance()) return {CredentialStatus::Failed, {}, "no application object for the keychain"};
  // The strings are captured by value because the keychain thread may build the job after this
  // call has timed out and its caller's strings are gone.
  const JobOutcome outcome = worker_->run([service, account]() -> QKeychain::Job* {
    auto* job = new QKeychain::ReadPasswordJob(QString::fromStdString(service));
    job->setKey(QString::fromStdString(account));
    return job;
  });
  switch (outcome.error) {
    case QKeychain::NoError: return {CredentialStatus::Found, outcome.data, {}};
    case QKeychain::EntryNotFound: return {CredentialStatus::Missing, {}, {}};
    default: return {CredentialStatus::Failed, {}, outcome.error_text};
  }
}

Result<void, CredentialError> KeychainCredentialStore::write(const std::string& service, const std::string& account,
                                                             const std::string& secret) {
  // The probe's finding is kept as a value in `keyring` rather than as text, and message() words
  // it later.
  if (auto there = reachable(); !there)
    return Err{CredentialError{.kind = CredentialError::Kind::Unreachable, .keyring = there.error(), .detail = {}}};
  if (!QCoreApplication::instance()) return Err{CredentialError{.kind = CredentialError::Kind::NoApplication, .keyring = {}, .detail = {}}};
  const JobOutcome outcome = worker_->run([service, account, secret]() -> QKeychain::Job* {
    auto* job = new QKeychain::WritePasswordJob(QString::fromStdString(service));
    job->setKey(QString::fromStdString(account));
    job->setTextData(QString::fromStdString(secret));
    return job;
  });
  if (outcome.error != QKeychain::NoError)
    return Err{CredentialError{.kind = CredentialError::Kind::Keychain, .keyring = {}, .detail = outcome.error_text}};
  return {};
}

CredentialRemoval KeychainCredentialStore::remove(const std::string& service, const std::string& account) {
  if (auto there = reachable(); !there) return {CredentialStatus::Unreachable, there.error().message()};
  if (!QCoreApplication::instance()) return {CredentialStatus::Failed, "no application object for the keychain"};
  const JobOutcome outcome = worker_->run([service, account]() -> QKeychain::Job* {
    auto* job = new QKeychain::DeletePasswordJob(QString::fromStdString(service));
    job->setKey(QString::fromStdString(account));
    return job;
  });
  // Deleting an entry that does not exist is reported as Missing, not as a failure, so callers can
  // treat a repeated removal as done.
  switch (outcome.error) {
    case QKeychain::NoError: return {CredentialStatus::Found, {}};
    case QKeychain::EntryNotFound: return {CredentialStatus::Missing, {}};
    default: return {CredentialStatus::Failed, outcome.error_text};
  }
}

std::shared_ptr<CredentialStore> default_credential_store(const SessionStoreKind& kind) {
  // Held while the store is built, so two threads making the first call at once cannot create two
  // stores.
  std::lock_guard lock(g_default_mutex);
  if (!g_default_store) {
    if (std::holds_alternative<MemorySessionStore>(kind.kind)) {
      g_default_store = std::make_shared<MemoryCredentialStore>();
    } else {
      g_default_store = std::make_shared<KeychainCredentialStore>();
    }
  }
  return g_default_store;
}

// Takes effect only before the first default_credential_store() call or an earlier install. When
// refused, the current store stays and this call's reference to `store` is dropped.
bool install_default_credential_store(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(g_default_mutex);
  if (g_default_store) return false;
  g_default_store = std::move(store);
  return true;
}

}  // namespace qm::account
