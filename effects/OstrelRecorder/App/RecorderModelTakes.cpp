// The take menu of the panel's list, and the take operations behind it and behind the panel's own
// buttons: play or pause, rename through an alert with a text field, star, and delete after a
// confirmation. The player is stopped first whenever it holds a take whose files are about to be
// renamed or removed.
#include <algorithm>

#include "RecorderModel.h"

namespace ostrel::recorder {

// The player may hold a take while paused, so holding it is not enough. The take is compared by
// reference: another object describing the same recording does not count as playing.
bool RecorderModel::isPlaying(const RecordedTakeRef& take) const {
    return take && player_->hasPlayers() && player_->isPlaying() && player_->take() == take;
}

// A null take gives a menu without title or entries. Labels, the anchor and the path to reveal are
// settled now, while the actions run later: they capture the take itself, which keeps it alive as
// long as the menu, and reach the model through the weak handle.
Menu RecorderModel::contextMenu(const RecordedTakeRef& take, int index, RecorderPresenter* view, ControlRect viewBounds) {
    Menu menu;
    if (!take) return menu;
    menu.title = take->meta.name;
    std::weak_ptr<RecorderModel*> weak = self_;
    auto with = [weak](auto f) {
        return [weak, f] {
            if (auto s = weak.lock()) f(**s);
        };
    };
    const bool playing = isPlaying(take);
    const bool starred = take->meta.starred;
    // Where a share sheet would point: the middle of the view as it is now.
    const ControlRect anchor{viewBounds.x + viewBounds.width / 2, viewBounds.y + viewBounds.height / 2, 1, 1};
    // The first track's file is revealed, or the folder itself for a take without tracks, where
    // front() would have nothing to return.
    const std::filesystem::path revealed =
        take->meta.tracks.empty() ? take->folder() : take->folder() / take->meta.tracks.front().file;

    menu.entries.push_back(MenuEntry::command(playing ? "Pause" : "Play", playing ? "pause.fill" : "play.fill",
                                              with([take, index](RecorderModel& m) {
                                                  // The panel's playing state and position are those
                                                  // of the selected take, so the selection moves to
                                                  // this row before playback is toggled.
                                                  m.library_->setSelected(index);
                                                  m.togglePlay(take);
                                              })));
    menu.entries.push_back(MenuEntry::command("Rename…", "pencil",
                                              with([take, view](RecorderModel& m) { m.askRename(take, view); })));
    menu.entries.push_back(MenuEntry::command(starred ? "Remove Star" : "Star", starred ? "star.slash" : "star",
                                              with([take](RecorderModel& m) { m.toggleStar(take); })));
    menu.entries.push_back(MenuEntry::command("Share…", "square.and.arrow.up", with([take, view, anchor](RecorderModel& m) {
                                                  m.share({take}, view, anchor);
                                              })));
    menu.entries.push_back(MenuEntry::command("Export…", "folder",
                                              with([take, view](RecorderModel& m) { m.exportTakes({take}, view); })));
    menu.entries.push_back(MenuEntry::command("Show in File Manager", "folder",
                                              with([revealed](RecorderModel& m) { m.revealInFinder(revealed); })));
    MenuEntry remove = MenuEntry::command("Delete…", "trash",
                                          with([take, view](RecorderModel& m) { m.confirmDelete({take}, view); }));
    remove.destructive = true;
    // Deleting sits in a group of its own, apart from the harmless commands. The entry only opens
    // the confirmation; no file is touched until that is answered.
    menu.entries.push_back(MenuEntry::group("", {std::move(remove)}));
    return menu;
}

// The library is told of the change whether or not the save succeeded, so what it shows follows
// the flag in memory.
void RecorderModel::toggleStar(const RecordedTakeRef& take) {
    if (!take) return;
    take->meta.starred = !take->meta.starred;
    (void)take->save();  // a failed save keeps the flag in memory
    library_->takeChanged();
}

// Returns as soon as the alert is up; the renaming happens in the action, if the user confirms.
// Without a presenter nothing is asked and nothing is renamed.
void RecorderModel::askRename(const RecordedTakeRef& take, RecorderPresenter* view) {
    if (!take) return;
    RecorderPresenter* p = presenter(view);
    if (!p) return;
    Alert alert;
    alert.title = "Rename Take";
    alert.field = Alert::Field{take->meta.name};
    alert.actions.push_back({"Cancel", Alert::Action::Style::cancel, {}});
    std::weak_ptr<RecorderModel*> weak = self_;
    // The alert does not keep the take alive. If the take has been released by the time the user
    // answers, the lock below fails and the rename is dropped.
    std::weak_ptr<RecordedTake> weakTake = take;
    alert.actions.push_back({"Rename", Alert::Action::Style::normal, [weak, weakTake](const std::string& text) {
                                 auto s = weak.lock();
                                 auto renamed = weakTake.lock();
                                 // An empty text leaves the old name in place and shows no error.
                                 if (!s || !renamed || text.empty()) return;
                                 RecorderModel& m = **s;
                                 // The take's folder and files are about to get new names.
                                 if (m.player_->take() == renamed) m.player_->stop();
                                 // The condition holds only for a nonzero error code, so a
                                 // successful rename ends silently. The player has been stopped by
                                 // then and is not started again here.
                                 if (const std::error_code error = m.library_->rename(renamed, text))
                                     m.presentError("Cannot rename the take", error.message());
                             }});
    p->presentAlert(std::move(alert));
}

// Null references are dropped before anything is counted, so a list of one take and one null asks
// about that take by name instead of about "2 takes". A list with nothing left shows no alert.
void RecorderModel::confirmDelete(const std::vector<RecordedTakeRef>& givenTakes, RecorderPresenter* view) {
    std::vector<RecordedTakeRef> takes;
    for (const RecordedTakeRef& t : givenTakes)
        if (t) takes.push_back(t);
    if (takes.empty()) return;
    RecorderPresenter* p = presenter(view);
    if (!p) return;
    Alert alert;
    alert.title = takes.size() == 1 ? "Delete \u00AB" + takes.front()->meta.name + "\u00BB?"
                                    : "Delete " + std::to_string(takes.size()) + " takes?";
    alert.message = "The audio files are deleted from this device.";
    alert.actions.push_back({"Cancel", Alert::Action::Style::cancel, {}});
    std::weak_ptr<RecorderModel*> weak = self_;
    // Unlike the rename, this action holds strong references in its own copy of the list. The
    // takes confirmed are therefore exactly those named or counted in the title, even if the
    // selection changes while the alert is open.
    alert.actions.push_back({"Delete", Alert::Action::Style::destructive, [weak, takes](const std::string&) {
                                 auto s = weak.lock();
                                 if (!s) return;
                                 RecorderModel& m = **s;
                                 // A copy of the player's reference, so the comparison does not
                                 // depend on what stop() does to the player. Playback of a take
                                 // outside the list goes on undisturbed.
                                 const RecordedTakeRef held = m.player_->take();
                                 if (held && std::find(takes.begin(), takes.end(), held) != takes.end())
                                     m.player_->stop();
                                 // Must come after the stop above, so that the player is no longer
                                 // on files being removed.
                                 m.library_->remove(takes);
                             }});
    p->presentAlert(std::move(alert));
}

}  // namespace ostrel::recorder
