/*
 * Turns the desktop's animation setting into a cached reduce-motion flag and passes its changes on
 * to observers. Construction checks the schema and key, connects the change signal and then takes
 * the first reading; later signals arrive in settingChanged, which rereads and calls the observers
 * only when the flag flipped. Observers are held weakly, so a subscription ends once its handle is
 * gone.
 */
#include "KelvaneDesktopMotion.h"

#include <gio/gio.h>

#include <QObject>
#include <algorithm>

#include "KelvaneBrand.h"

namespace ostrel::account {
namespace {
constexpr const char* kSchema = "org.gnome.desktop.interface";
constexpr const char* kKey = "enable-animations";
}  // namespace

KelvaneDesktopMotion& KelvaneDesktopMotion::shared() {
    static auto* motion = new KelvaneDesktopMotion;
    return *motion;
}

KelvaneDesktopMotion::KelvaneDesktopMotion() {
    // g_settings_new() aborts the process for a schema that is not installed: look it up first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr;
    if (!schema) return;
    const bool hasKey = g_settings_schema_has_key(schema, kKey);
    if (hasKey) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        settings_ = settings;
        handler_ = g_signal_connect(settings, "changed::enable-animations",
                                    G_CALLBACK(settingChanged), this);
    }
    g_settings_schema_unref(schema);
    // Comes after the connect: GSettings emits a key's changed signal only once the key has been
    // read while a handler was connected. With no settings object this leaves the flag false.
    reread();
}

KelvaneDesktopMotion::~KelvaneDesktopMotion() {
    if (!settings_) return;
    g_signal_handler_disconnect(settings_, handler_);
    g_object_unref(settings_);
}

void KelvaneDesktopMotion::reread() {
    reduce_ = settings_ && !g_settings_get_boolean(static_cast<GSettings*>(settings_), kKey);
}

void KelvaneDesktopMotion::settingChanged(void*, const char*, void* self) {
    auto* motion = static_cast<KelvaneDesktopMotion*>(self);
    const bool before = motion->reduce_;
    motion->reread();
    if (motion->reduce_ == before) return;
    std::erase_if(motion->observers_, [](const auto& w) { return w.expired(); });
    // Works on a copy, as an observer may call observe() and make the vector reallocate during the
    // loop; lock() then keeps each callback alive while it runs.
    const auto targets = motion->observers_;
    for (const auto& target : targets)
        if (auto observer = target.lock()) (*observer)(motion->reduce_);
}

std::shared_ptr<KelvaneDesktopMotion::Observer> KelvaneDesktopMotion::observe(Observer changed) {
    auto shared = std::make_shared<Observer>(std::move(changed));
    observers_.push_back(shared);
    return shared;
}

void followDesktopMotion(KelvaneAppHeader& header) {
    KelvaneDesktopMotion& motion = KelvaneDesktopMotion::shared();
    // Observers hear only of changes, so the header takes the current value first.
    header.setReduceMotion(motion.reduceMotion());
    // The subscription lives as long as the header: it is kept by a child object of it.
    auto* keeper = new QObject(&header);
    auto subscription = motion.observe([h = &header](bool reduce) { h->setReduceMotion(reduce); });
    QObject::connect(keeper, &QObject::destroyed, keeper,
                     [subscription]() mutable { subscription.reset(); });
}

}  // namespace ostrel::account
