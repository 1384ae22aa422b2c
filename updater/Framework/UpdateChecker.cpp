/*
 * Fetches the update feed over https and decides whether it offers a newer, correctly signed
 * release. check() collects completions and keeps at most one request running; size and time
 * limits can abort it, and the finished handler turns the outcome into one result for all who
 * wait. A complete answer goes to evaluateFeed(), which needs no network and can be used alone.
 * Completions are called from the event loop, not from within check().
 */
#include "UpdateChecker.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "UpdateSignature.h"
#include "UpdateVersion.h"

namespace ostrel::update {
namespace {

// Nothing of a rejected item goes into the sentence: none of its text is vouched for, and the
// sentence reaches a dialog and the log.
std::string rejection(SignatureCheck check) {
    // Callers pass only failed checks; valid is listed so that the switch names it, and it shares
    // the general sentence.
    switch (check) {
        case SignatureCheck::noKey:
            return "No key to check updates with is set up, so the update information cannot be "
                   "trusted.";
        case SignatureCheck::badKey:
            return "The key to check updates with is not valid, so the update information cannot "
                   "be trusted.";
        case SignatureCheck::missing:
            return "The update information for a newer version carries no signature, so it was "
                   "ignored.";
        case SignatureCheck::invalid:
        case SignatureCheck::valid:
            break;
    }
    return "The update information for a newer version is not signed correctly, so it was ignored.";
}

UpdateCheckResult failure(const std::string& currentVersion, std::string error) {
    UpdateCheckResult r;
    r.currentVersion = currentVersion;
    r.error = std::move(error);
    return r;
}

}  // namespace

UpdateCheckResult evaluateFeed(const QByteArray& body, const std::string& currentVersion,
                               const std::string& publicKey) {
    AppcastParse parse = parseAppcast(body);
    if (!parse.appcast) return failure(currentVersion, parse.error);

    std::vector<AppcastItem> newer;
    for (auto& item : parse.appcast->items)
        if (compareVersions(item.version, currentVersion) > 0) newer.push_back(std::move(item));
    // Stable, so items of equal version are tried in feed order.
    std::stable_sort(newer.begin(), newer.end(), [](const AppcastItem& a, const AppcastItem& b) {
        return compareVersions(a.version, b.version) > 0;
    });

    UpdateCheckResult r;
    r.currentVersion = currentVersion;
    for (auto& item : newer) {
        const SignatureCheck check = verifyItem(item, publicKey);
        if (check != SignatureCheck::valid) {
            r.rejected.push_back(rejection(check));
            continue;
        }
        r.outcome = UpdateCheckResult::Outcome::updateAvailable;
        r.item = std::move(item);
        return r;
    }
    // Newer items existed but none passed, so the outcome is a failure and not "up to date". The
    // first rejection belongs to the highest version.
    if (!r.rejected.empty()) {
        r.outcome = UpdateCheckResult::Outcome::failed;
        r.error = r.rejected.front();
        return r;
    }
    r.outcome = UpdateCheckResult::Outcome::upToDate;
    return r;
}

// Kept from one check to the next. A non-null reply means that a request is running.
struct UpdateChecker::Fetch {
    QNetworkAccessManager manager;
    QPointer<QNetworkReply> reply;
    bool tooLarge = false;
    bool late = false;  // the deadline passed
    std::vector<std::function<void(UpdateCheckResult)>> completions;
};

UpdateChecker::UpdateChecker(Options options) : options_(std::move(options)) {}

UpdateChecker::~UpdateChecker() {
    if (fetch_ && fetch_->reply) {
        // Disconnected first because abort() emits finished, whose handler would call the
        // completions during destruction. Those still waiting are dropped uncalled.
        fetch_->reply->disconnect();
        fetch_->reply->abort();
    }
}

// Stays false while the answer to an unusable address is pending, since no request exists then.
bool UpdateChecker::checking() const { return fetch_ && fetch_->reply; }

void UpdateChecker::check(std::function<void(UpdateCheckResult)> completion) {
    if (!fetch_) fetch_ = std::make_unique<Fetch>();
    fetch_->completions.push_back(std::move(completion));
    // A check asked for during a request joins it and receives the same result.
    if (fetch_->reply) return;

    auto finish = [this](UpdateCheckResult result) {
        // The list is moved out before the calls, so a completion that calls check() again adds to
        // a new list and not to the one being walked.
        auto completions = std::move(fetch_->completions);
        fetch_->completions.clear();
        for (auto& c : completions) c(result);
    };

    const QUrl url(QString::fromStdString(options_.feedURL), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        // Answered later all the same, as every other outcome.
        QTimer::singleShot(0, &fetch_->manager, [finish, v = options_.currentVersion] {
            finish(failure(v, "The update feed's address is not an https address."));
        });
        return;
    }

    QNetworkRequest request(url);
    request.setTransferTimeout(options_.timeout_ms);
    // Redirects are followed only to https.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Ostrel"));
    if (!options_.trustedCertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Replaces the default CA certificates instead of adding to them.
        tls.setCaCertificates(QSslCertificate::fromPath(options_.trustedCertificates, QSsl::Pem));
        request.setSslConfiguration(tls);
    }

    // The flags outlive a request, so one left from an aborted check would fail this one.
    fetch_->tooLarge = false;
    fetch_->late = false;
    QNetworkReply* reply = fetch_->manager.get(request);
    fetch_->reply = reply;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [this, reply](qint64 received, qint64) {
                         if (received > options_.maximumBytes) {
                             // Set before abort(), which emits finished at once; the handler reads
                             // the flag to name the cause. The deadline below keeps the same
                             // order.
                             fetch_->tooLarge = true;
                             reply->abort();
                         }
                     });
    // What is waiting to be read is decoded: a small compressed answer may decode to far more.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, reply] {
        if (reply->bytesAvailable() > options_.maximumBytes) {
            fetch_->tooLarge = true;
            reply->abort();
        }
    });
    // The transfer time-out only notices a quiet server; one that sends a little now and then is
    // stopped by the deadline.
    QTimer::singleShot(options_.deadline_ms, reply, [this, reply] {
        fetch_->late = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, finish] {
        reply->deleteLater();
        // Cleared before any completion runs, so that one of them can start a new request. The
        // reply itself is deleted later because its own signal is still being delivered.
        fetch_->reply = nullptr;
        const std::string& v = options_.currentVersion;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // The flags are tested before error(), since an abort would otherwise read as a cancelled
        // operation.
        if (fetch_->tooLarge)
            return finish(
                failure(v, "The update information is larger than an update feed can be."));
        if (fetch_->late)
            return finish(
                failure(v, "The update server did not send the update information in time."));
        // Tested before error() because a 404 sets both, and the status says more. Without any
        // HTTP answer the status is invalid and the network error below is reported.
        if (status.isValid() && status.toInt() != 200)
            return finish(failure(v, "The update server answered with HTTP status " +
                                         std::to_string(status.toInt()) + "."));
        if (reply->error() != QNetworkReply::NoError)
            return finish(failure(v, "The update information could not be loaded: " +
                                         reply->errorString().toStdString()));
        finish(evaluateFeed(reply->readAll(), v, options_.publicKey));
    });
}

}  // namespace ostrel::update
