#include "account/credential_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace qm::account {
namespace {

std::mutex g_default_mutex;
std::shared_ptr<CredentialStore> g_default_store;

constexpr int kKeychainPatienceMs = 30'000;

struct JobOutcome {
  bool finished = false;
  QKeychain::Error error = QKeychain::OtherError;
  QString error_text;
  QString data;
};

// Runs the job in a local event loop, at most 30 s: a keychain that never answers (a prompt on a
// display nobody sees) must not hold the caller forever. A job that outlives the wait deletes
// itself if it ever finishes.
template <class Job>
JobOutcome run_job(Job* job) {
  auto outcome = std::make_shared<JobOutcome>();
  QEventLoop loop;
  QObject::connect(job, &QKeychain::Job::finished, &loop, [outcome, &loop](QKeychain::Job* finished) {
    outcome->finished = true;
    outcome->error = finished->error();
    outcome->error_text = finished->errorString();
    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished)) outcome->data = read->textData();
    loop.quit();
  });
  QTimer::singleShot(kKeychainPatienceMs, &loop, &QEventLoop::quit);
  job->setAutoDelete(true);
  job->start();
  if (!outcome->finished) loop.exec();
  if (!outcome->finished) {
    outcome->error = QKeychain::OtherError;
    outcome->error_text = QStringLiteral("the keychain did not answer within 30 s");
  }
  return *outcome;
}

}  // namespace

CredentialRead MemoryCredentialStore::read(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  const auto it = items_.find({service, account});
  if (it == items_.end()) return {CredentialStatus::Missing, {}, {}};
  return {CredentialStatus::Found, it->second, {}};
}

Result<void, std::string> MemoryCredentialStore::write(const std::string& service, const std::string& account,
                                                       const std::string& secret) {
  std::lock_guard lock(mutex_);
  items_[{service, account}] = secret;
  return {};
}

CredentialRemoval MemoryCredentialStore::remove(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  return {items_.erase({service, account}) ? CredentialStatus::Found : CredentialStatus::Missing, {}};
}

CredentialRead KeychainCredentialStore::read(const std::string& service, const std::string& account) {
  if (!QCoreApplication::instance()) return {CredentialStatus::Failed, {}, "no application object for the keychain"};
  auto* job = new QKeychain::ReadPasswordJob(QString::fromStdString(service));
  job->setKey(QString::fromStdString(account));
  const JobOutcome outcome = run_job(job);
  switch (outcome.error) {
    case QKeychain::NoError: return {CredentialStatus::Found, outcome.data.toStdString(), {}};
    case QKeychain::EntryNotFound: return {CredentialStatus::Missing, {}, {}};
    default: return {CredentialStatus::Failed, {}, outcome.error_text.toStdString()};
  }
}

Result<void, std::string> KeychainCredentialStore::write(const std::string& service, const std::string& account,
                                                         const std::string& secret) {
  if (!QCoreApplication::instance()) return Err(std::string("no application object for the keychain"));
  auto* job = new QKeychain::WritePasswordJob(QString::fromStdString(service));
  job->setKey(QString::fromStdString(account));
  job->setTextData(QString::fromStdString(secret));
  const JobOutcome outcome = run_job(job);
  if (outcome.error != QKeychain::NoError) return Err(outcome.error_text.toStdString());
  return {};
}

CredentialRemoval KeychainCredentialStore::remove(const std::string& service, const std::string& account) {
  if (!QCoreApplication::instance()) return {CredentialStatus::Failed, "no application object for the keychain"};
  auto* job = new QKeychain::DeletePasswordJob(QString::fromStdString(service));
  job->setKey(QString::fromStdString(account));
  const JobOutcome outcome = run_job(job);
  switch (outcome.error) {
    case QKeychain::NoError: return {CredentialStatus::Found, {}};
    case QKeychain::EntryNotFound: return {CredentialStatus::Missing, {}};
    default: return {CredentialStatus::Failed, outcome.error_text.toStdString()};
  }
}

Result<std::shared_ptr<CredentialStore>, std::string> default_credential_store(const SessionStoreKind& kind) {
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

bool install_default_credential_store(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(g_default_mutex);
  if (g_default_store) return false;
  g_default_store = std::move(store);
  return true;
}

}  // namespace qm::account
