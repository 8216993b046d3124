#pragma once

// Films and series of the active Xtream account: two sidebar views, each a VodPanel that
// takes the channel panel's place while it is open, and the playback of their items in
// the active screen with resume points.

#include "vod/resume_store.h"
#include "vod/vod_panel.h"

#include <QElapsedTimer>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class MpvWidget;
class NextEpisodePrompt;
class QBoxLayout;
class QPushButton;
class QSplitter;
class QVBoxLayout;
class ScreenGrid;

class VodBrowser : public QObject {
    Q_OBJECT

public:
    // The views cover `channel_panel`, whose place in `splitter` they widen while open.
    VodBrowser(QSplitter* splitter, QWidget* channel_panel, ScreenGrid* screens, QObject* parent = nullptr);
    ~VodBrowser() override;

    // Adds the two view buttons to the sidebar's layout at `position`.
    void add_sidebar_buttons(QWidget* sidebar, QVBoxLayout* layout, int position);
    // The active playlist's source once its API answered (empty otherwise): the views exist
    // only for such an Xtream account.
    void set_source(const QString& path_or_url);
    // Shows a view ("films" or "series") instead of the channel panel.
    void open_view(vod::Kind kind);
    // Puts the channel panel back.
    void close_view();
    void retranslate();
    // Writes the playing item's position now (the window is closing).
    void save_progress();

    bool available() const { return account_.has_value(); }
    bool view_open() const { return open_ != nullptr; }
    VodPanel* panel(vod::Kind kind) const { return kind == vod::Kind::Films ? films_ : series_; }
    QPushButton* button(vod::Kind kind) const { return kind == vod::Kind::Films ? btn_films_ : btn_series_; }
    vod::ResumeStore* store() const { return store_.get(); }
    // The store's file; tests point it at a temporary folder before the source is set.
    QString db_path = vod::ResumeStore::default_path();

    // Plays a request in the active screen, asking first whether to resume when a resume
    // point exists (`ask` false: resume without asking, for tests and benchmarks).
    void play(const VodPlayRequest& request);

    // True while the active screen plays a film or an episode, or has just ended one.
    bool plays_item() const;
    // That film or episode.
    std::optional<VodPlayRequest> active_item() const;
    // Plays the episode after the one the active screen plays (or has just ended), from
    // where it was left. False when the active screen plays no film or episode; a film, or
    // a series' last episode, is handled by doing nothing.
    bool play_next_episode();
    // The control bar's "next episode" button, put into `layout` at `position`; shown
    // while an episode with another after it plays.
    void add_next_button(QWidget* bar, QBoxLayout* layout, int position);
    QPushButton* next_button() const;
    // The countdown shown at the end of an episode; null before the first.
    NextEpisodePrompt* next_prompt() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    // A view was opened or closed: the window marks its sidebar buttons.
    void view_changed(bool open);
    // An item started in the active screen; `title` goes into the header.
    void playing(const QString& title);

private:
    void start(const VodPlayRequest& request, double from);
    void on_time(double seconds);
    // The screen reached the end of the file.
    void on_end_of_file();
    // The continue rows and marks of both views, after a change in the store.
    void refresh_views();
    void update_next_button();
    void track_stop();
    void mark_buttons();

    QSplitter* splitter_;
    QWidget* channel_panel_;
    ScreenGrid* screens_;
    std::optional<xtream::Account> account_;
    std::unique_ptr<vod::ResumeStore> store_;
    VodPanel* films_ = nullptr;
    VodPanel* series_ = nullptr;
    VodPanel* open_ = nullptr;
    QPushButton* btn_films_ = nullptr;
    QPushButton* btn_series_ = nullptr;
    // The channel panel's width and minimum before a view widened it.
    int channel_width_ = 0;
    int channel_min_width_ = 0;

    // The item playing and the screen it plays on.
    std::optional<VodPlayRequest> current_;
    QPointer<MpvWidget> screen_;
    QList<QMetaObject::Connection> links_;
    double seek_to_ = 0;
    QElapsedTimer seek_clock_;
    double last_saved_ = -1;
    bool finished_ = false;
    // The last position and length reported, and how often a file cut off before its end
    // was started again from there.
    double last_position_ = 0;
    double last_duration_ = 0;
    int restarts_ = 0;
    bool recorded_ = false;
    // The episode that ended last on screen_ while the countdown to its next one runs.
    std::optional<VodPlayRequest> ended_;
    QPointer<MpvWidget> ended_screen_;
    QPointer<NextEpisodePrompt> prompt_;
    QMetaObject::Connection prompt_link_;
    QPointer<QPushButton> btn_next_;
};
