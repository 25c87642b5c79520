#include "account/credential_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>

#include <qt6keychain/keychain.h>

namespace qm::account {
namespace {

std::mutex g_default_mutex;
std::shared_ptr<CredentialStore> g_default_store;

template <class Job>
QKeychain::Error run_job(Job& job, QString& error_text) {
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  job.setAutoDelete(false);
  job.start();
  loop.exec();
  error_text = job.errorString();
  return job.error();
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
  QKeychain::ReadPasswordJob job(QString::fromStdString(service));
  job.setKey(QString::fromStdString(account));
  QString error;
  switch (run_job(job, error)) {
    case QKeychain::NoError: return {CredentialStatus::Found, job.textData().toStdString(), {}};
    case QKeychain::EntryNotFound: return {CredentialStatus::Missing, {}, {}};
    default: return {CredentialStatus::Failed, {}, error.toStdString()};
  }
}

Result<void, std::string> KeychainCredentialStore::write(const std::string& service, const std::string& account,
                                                         const std::string& secret) {
  if (!QCoreApplication::instance()) return Err(std::string("no application object for the keychain"));
  QKeychain::WritePasswordJob job(QString::fromStdString(service));
  job.setKey(QString::fromStdString(account));
  job.setTextData(QString::fromStdString(secret));
  QString error;
  if (run_job(job, error) != QKeychain::NoError) return Err(error.toStdString());
  return {};
}

CredentialRemoval KeychainCredentialStore::remove(const std::string& service, const std::string& account) {
  if (!QCoreApplication::instance()) return {CredentialStatus::Failed, "no application object for the keychain"};
  QKeychain::DeletePasswordJob job(QString::fromStdString(service));
  job.setKey(QString::fromStdString(account));
  QString error;
  switch (run_job(job, error)) {
    case QKeychain::NoError: return {CredentialStatus::Found, {}};
    case QKeychain::EntryNotFound: return {CredentialStatus::Missing, {}};
    default: return {CredentialStatus::Failed, error.toStdString()};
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
