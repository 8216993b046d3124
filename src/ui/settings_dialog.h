#pragma once

#include "app/config_manager.h"
#include "ui/middle_elided_combo.h"

#include <QDialog>
#include <QHash>
#include <QMap>
#include <QString>

class FolderPicker;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSlider;

// One buffer preset: the demuxer cache size and the Vietnamese text of its message key.
struct CachePreset {
    qint64 bytes;
    QString label;
};

// The buffer presets by preset number (1 to 5).
const QMap<int, CachePreset>& CACHE_PRESETS();

// The settings dialog: buffer preset, sleep timer, hardware decoding and language.
// It works on its own copy of the configuration, read when it is built; saving writes
// the file and reports the choices for the window to apply at once.
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    // `sleep_seconds_remaining` is the running countdown (0 for none), offered as the entry
    // that keeps it.
    explicit SettingsDialog(QWidget* parent, int sleep_seconds_remaining = 0);

    void update_preset_text(int value);
    void save_settings();
    void apply_theme();

    // Whole minutes shown for a running timer: seconds / 60, a half going to the even neighbour.
    static int remaining_minutes(int seconds);

    AppConfig config;
    QSlider* preset_slider = nullptr;
    QLabel* preset_label = nullptr;
    QComboBox* sleep_combo = nullptr;
    QCheckBox* chk_hwdec = nullptr;
    QComboBox* lang_combo = nullptr;
    FolderPicker* recordings_picker = nullptr;
    FolderPicker* snapshots_picker = nullptr;
    // Time offset of each guide address: the address chosen, and its offset in hours.
    MiddleElidedCombo* guide_offset_address = nullptr;
    QDoubleSpinBox* guide_offset_hours = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_save = nullptr;

    // The sleep choice of settings_saved that keeps a running countdown where it is.
    static constexpr int kKeepSleepTimer = -1;

private:
    void _build_guide_offset_row(class QFormLayout* form, QWidget* parent);
    QHash<QString, double> _guide_offsets;  // hours by address, as edited

Q_SIGNALS:
    // The file has been written: hardware decoding on or off, and the sleep timer in
    // minutes (0 for none, kKeepSleepTimer to leave a running one alone).
    void settings_saved(bool hwdec, int sleep_minutes);
};
