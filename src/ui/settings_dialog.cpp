/*
 * Builds the settings form, lets the user edit it, and writes the result back only on Save. The
 * constructor loads the configuration into config and fills the controls from it, except for the
 * sleep timer, which comes from the caller as seconds and is never stored. Guide offsets are
 * edited in _guide_offsets, because one spin box serves every address. save_settings merges
 * controls and offsets into config, saves it, reloads the language and only then emits
 * settings_saved, so that receivers work with the new state.
 */
#include "ui/settings_dialog.h"

#include "app/i18n.h"
#include "app/paths.h"
#include "epg/epg_manager.h"
#include "epg/guide_settings.h"
#include "net/masking.h"
#include "ui/folder_picker.h"
#include "ui/middle_elided_combo.h"

#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

using i18n::_t;

namespace {

// Entry 0 of the sleep list means no timer, so element n here is entry n + 1. A further duration
// also moves kKeepRunningTimer and the upper bound of 6 in save_settings.
constexpr int kSleepMinutes[] = {15, 30, 45, 60, 90, 120};
// One entry for no timer plus six durations put the extra entry at index 7. It exists only if the
// dialog was opened during a countdown.
constexpr int kKeepRunningTimer = 7;

// The preset table and the slider's label both find their text through this key: preset 3 gives
// "buffer_preset_3".
QString preset_key(int preset) { return QStringLiteral("buffer_preset_%1").arg(preset); }

QFont outfit(int point_size, bool bold = false)
{
    QFont font(QStringLiteral("Outfit"), point_size);
    font.setBold(bold);
    return font;
}

QFrame* separator(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background-color: rgba(255, 255, 255, 0.06); border: none;"));
    return line;
}

// Takes a translation key, not a text. The label is translated once, when it is built, so an open
// dialog does not follow a language change.
QLabel* row_label(const QString& key, QWidget* parent)
{
    auto* label = new QLabel(_t(key), parent);
    QFont font = label->font();
    font.setWeight(QFont::Medium);
    label->setFont(font);
    return label;
}

}  // namespace

// Built on the first call and shared from then on. The keys 1 to 5 have to match the slider's
// range, since save_settings looks the slider's value up here.
const QMap<int, CachePreset>& CACHE_PRESETS()
{
    static const QMap<int, CachePreset> presets = [] {
        // Bytes: 10, 50, 100, 250 and 500 times 1048576.
        const qint64 sizes[] = {10485760, 52428800, 104857600, 262144000, 524288000};
        QMap<int, CachePreset> map;
        // The table outlives a language change, so its texts are taken in one fixed language; the
        // dialog's own label asks for the current language in update_preset_text instead.
        for (int preset = 1; preset <= 5; ++preset)
            map.insert(preset, {sizes[preset - 1], i18n::text_in(QStringLiteral("vi"), preset_key(preset))});
        return map;
    }();
    return presets;
}

// Rounds to the nearest minute, and an exact half goes to the even one. The result is only shown
// in the sleep list; the countdown itself keeps its seconds.
int SettingsDialog::remaining_minutes(int seconds)
{
    const int whole = seconds / 60;
    const int rest = seconds % 60;
    // 90 seconds are 1 minute and 30, and 1 is odd, so 2 is shown; 150 seconds are 2 and 30, and 2
    // stays. 30 seconds or less give 0.
    if (rest > 30 || (rest == 30 && whole % 2 == 1))
        return whole + 1;
    return whole;
}

// The remaining seconds are a snapshot: the countdown runs on behind the open dialog, while the
// entry made from them keeps its minutes. Zero or less means that no countdown is running.
SettingsDialog::SettingsDialog(QWidget* parent, int sleep_seconds_remaining)
    : QDialog(parent)
{
    setWindowTitle(_t(QStringLiteral("settings_title")));
    setFixedSize(520, 520);
    // Loaded whole and later saved whole, so that settings without a control in this dialog
    // survive a save.
    config = config_manager::load_config();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(18);

    // Header: icon, title and description.
    auto* header = new QHBoxLayout();
    header->setSpacing(10);
    auto* icon = new QLabel(QStringLiteral("⚙️"), this);
    icon->setFont(outfit(16));
    // A font set in code must survive the sheet's label font, so it is repeated inline.
    icon->setStyleSheet(QStringLiteral("font-family: \"Outfit\"; font-size: 16pt;"));
    header->addWidget(icon);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    auto* title = new QLabel(_t(QStringLiteral("settings_title")), this);
    title->setFont(outfit(13, true));
    title->setStyleSheet(QStringLiteral("color: #ffffff; font-family: \"Outfit\"; font-size: 13pt; font-weight: bold;"));
    auto* description = new QLabel(_t(QStringLiteral("settings_desc")), this);
    description->setFont(outfit(9));
    description->setStyleSheet(QStringLiteral("color: #888896; font-family: \"Outfit\"; font-size: 9pt;"));
    titles->addWidget(title);
    titles->addWidget(description);
    header->addLayout(titles);
    header->addStretch();
    layout->addLayout(header);

    layout->addWidget(separator(this));

    auto* form_container = new QFrame(this);
    form_container->setObjectName(QStringLiteral("FormContainer"));
    auto* form = new QFormLayout(form_container);
    form->setContentsMargins(15, 15, 15, 15);
    form->setSpacing(14);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // Buffer preset.
    auto* cache_row = new QHBoxLayout();
    preset_slider = new QSlider(Qt::Horizontal, form_container);
    preset_slider->setRange(1, 5);
    preset_label = new QLabel(form_container);
    preset_label->setStyleSheet(QStringLiteral("color: #00e5ff; font-weight: bold; font-size: 11px;"));
    preset_label->setMinimumWidth(50);
    // Long preset texts wrap rather than squeezing the slider to nothing.
    preset_label->setWordWrap(true);
    preset_slider->setMinimumWidth(100);
    connect(preset_slider, &QSlider::valueChanged, this, &SettingsDialog::update_preset_text);
    // Clamped while still 64 bits wide, so a huge number cannot wrap into the range when narrowed
    // to int. A stored 9 becomes 5 and a 0 becomes 1.
    preset_slider->setValue(static_cast<int>(
        std::clamp<qint64>(config_manager::json_int(config, "buffer_size_preset", 2), 1, 5)));
    // The slider already stands at 1 after setRange, so a stored preset of 1 changes nothing and
    // emits no signal. This call fills the label in that case too.
    update_preset_text(preset_slider->value());
    cache_row->addWidget(preset_slider);
    cache_row->addWidget(preset_label, 1);
    form->addRow(row_label(QStringLiteral("cache"), form_container), cache_row);

    // Sleep timer.
    sleep_combo = new QComboBox(form_container);
    sleep_combo->addItem(_t(QStringLiteral("no_timer")));
    for (const int minutes : kSleepMinutes)
        sleep_combo->addItem(QStringLiteral("%1 ").arg(minutes) + _t(QStringLiteral("minutes")));
    // A running countdown gets its own entry, selected from the start, so that saving some other
    // setting neither stops nor restarts it. With 1530 seconds left it shows 26 minutes.
    if (sleep_seconds_remaining > 0) {
        sleep_combo->addItem(i18n::fill(_t(QStringLiteral("timer_set")), remaining_minutes(sleep_seconds_remaining)));
        sleep_combo->setCurrentIndex(kKeepRunningTimer);
    } else {
        sleep_combo->setCurrentIndex(0);
    }
    form->addRow(row_label(QStringLiteral("sleep_timer"), form_container), sleep_combo);

    // Hardware decoding.
    chk_hwdec = new QCheckBox(_t(QStringLiteral("hw_dec_checkbox")), form_container);
    chk_hwdec->setChecked(config_manager::json_bool(config, "hwdec_enabled", true));
    form->addRow(row_label(QStringLiteral("hw_dec"), form_container), chk_hwdec);

    // Language; the labels are never translated.
    lang_combo = new QComboBox(form_container);
    // The order matters: the index is turned into a language code in save_settings, and back into
    // an index below.
    lang_combo->addItems({QStringLiteral("Tiếng Việt (VI)"), QStringLiteral("English (EN)"), QStringLiteral("简体中文 (CN)")});
    const QString lang = config_manager::json_text(config, "language", QStringLiteral("vi")).toLower();
    // Any code other than "en" and "cn" selects the first entry, so the next save writes "vi" in
    // its place.
    lang_combo->setCurrentIndex(lang == QLatin1String("en") ? 1 : lang == QLatin1String("cn") ? 2 : 0);
    form->addRow(row_label(QStringLiteral("language"), form_container), lang_combo);

    // Recordings and snapshots folders; empty means the default folder.
    recordings_picker = new FolderPicker(config_manager::json_text(config, "recordings_dir"),
                                         app::folders().recordings, form_container);
    form->addRow(row_label(QStringLiteral("recordings_folder"), form_container), recordings_picker);
    snapshots_picker = new FolderPicker(config_manager::json_text(config, "snapshots_dir"),
                                        app::folders().snapshots, form_container);
    form->addRow(row_label(QStringLiteral("snapshots_folder"), form_container), snapshots_picker);

    _build_guide_offset_row(form, form_container);

    layout->addWidget(form_container);
    layout->addWidget(separator(this));
    // The dialog has a fixed height; spare room goes above the buttons, not into the header.
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    buttons->addStretch();
    btn_cancel = new QPushButton(_t(QStringLiteral("cancel")), this);
    btn_cancel->setObjectName(QStringLiteral("BtnCancel"));
    btn_cancel->setCursor(Qt::PointingHandCursor);
    connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
    btn_save = new QPushButton(_t(QStringLiteral("save")), this);
    btn_save->setObjectName(QStringLiteral("BtnSave"));
    btn_save->setCursor(Qt::PointingHandCursor);
    connect(btn_save, &QPushButton::clicked, this, &SettingsDialog::save_settings);
    buttons->addWidget(btn_cancel);
    buttons->addWidget(btn_save);
    layout->addLayout(buttons);

    apply_theme();
}

namespace {

// Every guide address the user may set an offset for: those the stored guide came from, then
// the configured ones (each playlist's, and the fallback), once each.
QStringList known_guide_addresses(const AppConfig& config)
{
    // The addresses of the stored guide come first and keep their order; the configured ones are
    // appended only if not yet listed.
    QStringList out = epg_manager::guide_addresses();
    // One setting may hold several addresses separated by commas. From "a, b,,a" come a and b: the
    // pieces are trimmed, and empty or already listed ones are dropped.
    auto add_list = [&out](const QString& text) {
        for (const QString& piece : text.split(u',')) {
            const QString address = piece.trimmed();
            if (!address.isEmpty() && !out.contains(address))
                out.append(address);
        }
    };
    // A configuration without a list of playlists adds nothing here, and the fallback address is
    // still read.
    if (const auto it = config.find("playlists"); it != config.end() && it->is_array()) {
        for (const AppConfig& record : *it)
            add_list(config_manager::json_text(record, "epg_url"));
    }
    add_list(config_manager::json_text(config, "epg_url"));
    return out;
}

}  // namespace

// Choosing an address loads its offset into the spin box, and changing the spin box writes it back
// to _guide_offsets under that address. Nothing reaches config before save_settings.
void SettingsDialog::_build_guide_offset_row(QFormLayout* form, QWidget* parent)
{
    // The working set for this dialog. It holds the edits of every address, so switching between
    // addresses loses none of them.
    _guide_offsets = epg_manager::guide_offsets_hours();
    auto* row = new QHBoxLayout();
    guide_offset_address = new MiddleElidedCombo(parent);
    guide_offset_address->setMinimumWidth(120);
    guide_offset_hours = new QDoubleSpinBox(parent);
    guide_offset_hours->setRange(-24, 24);
    guide_offset_hours->setSingleStep(0.5);
    // The arrows move by half an hour, but two decimals let a quarter such as 5.75 be typed.
    guide_offset_hours->setDecimals(2);
    guide_offset_hours->setSuffix(_t(QStringLiteral("guide_offset_suffix")));
    guide_offset_hours->setFixedWidth(110);
    const QStringList addresses = known_guide_addresses(config);
    for (const QString& address : addresses) {
        // The masked form is what the entry and its tooltip show; the real address travels as item
        // data. Offsets are keyed by the real one, so look them up with currentData, never with
        // the text: addresses that differ only in the masked part look alike.
        const QString shown = net::mask_credentials(address);
        guide_offset_address->addItem(shown, address);
        guide_offset_address->setItemData(guide_offset_address->count() - 1, shown, Qt::ToolTipRole);
    }
    // An address is longer than the field: the open list is as wide as its longest entry,
    // it and the closed field cut in the middle (the host and the file name stay), and the
    // field's tooltip tells it whole.
    guide_offset_address->view()->setTextElideMode(Qt::ElideMiddle);
    // Has to come after the loop, because the width is measured from the entries present at this
    // moment.
    guide_offset_address->view()->setMinimumWidth(guide_offset_address->view()->sizeHintForColumn(0) + 24);
    // The placeholder entry has no address as its data, so the handler for the hours stores
    // nothing for it.
    if (addresses.isEmpty()) {
        guide_offset_address->addItem(_t(QStringLiteral("guide_offset_none")));
        guide_offset_address->setEnabled(false);
        guide_offset_hours->setEnabled(false);
    }
    auto show_offset = [this] {
        const QString address = guide_offset_address->currentData().toString();
        guide_offset_address->setToolTip(guide_offset_address->currentText());
        // Without the blocker, merely looking at an address would count as an edit: a stored 1.234
        // is rounded to 1.23 by the spin box, and the handler below would put that into
        // _guide_offsets.
        const QSignalBlocker block(guide_offset_hours);
        guide_offset_hours->setValue(_guide_offsets.value(address, 0.0));
    };
    connect(guide_offset_address, &QComboBox::currentIndexChanged, this, show_offset);
    // A change back to 0 is kept as an entry here rather than removed, because save_settings needs
    // it to know which stored offset to erase.
    connect(guide_offset_hours, &QDoubleSpinBox::valueChanged, this, [this](double hours) {
        const QString address = guide_offset_address->currentData().toString();
        if (!address.isEmpty())
            _guide_offsets.insert(address, hours);
    });
    // The first address became current while the list was being filled, before the signal was
    // connected, so its offset and tooltip are set by hand once.
    show_offset();
    // The address takes the whole width of the field, the hours go below it: beside each
    // other the address kept room for little more than "http://".
    row->addWidget(guide_offset_address, 1);
    auto* hours_row = new QHBoxLayout();
    hours_row->addWidget(guide_offset_hours);
    hours_row->addStretch(1);
    auto* column = new QVBoxLayout();
    column->setSpacing(6);
    column->addLayout(row);
    column->addLayout(hours_row);
    form->addRow(row_label(QStringLiteral("guide_offset"), parent), column);
}

void SettingsDialog::update_preset_text(int value)
{
    preset_label->setText(_t(preset_key(value)));
}

// The order counts: config is completed and saved first, the language is reloaded from it, then
// the receivers are told, and the dialog closes last.
void SettingsDialog::save_settings()
{
    const int preset = preset_slider->value();
    config["buffer_size_preset"] = preset;
    // The number and its size are stored together: preset 3 goes with 104857600 bytes. On the next
    // opening the slider reads only the number.
    config["buffer_size_bytes"] = CACHE_PRESETS().value(preset).bytes;
    const bool hwdec = chk_hwdec->isChecked();
    config["hwdec_enabled"] = hwdec;
    const int lang = lang_combo->currentIndex();
    config["language"] = lang == 1 ? "en" : lang == 2 ? "cn" : "vi";
    config["recordings_dir"] = config_manager::to_std(recordings_picker->chosen());
    config["snapshots_dir"] = config_manager::to_std(snapshots_picker->chosen());
    // Offsets of 0 are left out: an address without an entry has none. Entries keep their
    // place in the file; new ones follow in address order.
    AppConfig offsets = config.contains("epg_offsets") && config["epg_offsets"].is_object()
        ? config["epg_offsets"] : AppConfig::object();
    QStringList edited = _guide_offsets.keys();
    edited.sort();
    for (const QString& address : std::as_const(edited)) {
        // An address set to -1.5 gets or replaces its entry, and one set to 0 loses it. Stored
        // entries whose address is not in _guide_offsets are left as they are.
        const double hours = _guide_offsets.value(address);
        if (hours != 0)
            offsets[config_manager::to_std(address)] = hours;
        else
            offsets.erase(config_manager::to_std(address));
    }
    config["epg_offsets"] = std::move(offsets);

    // A failed write is reported by the store; the steps that re-read the file then
    // apply what it still holds.
    config_manager::save_config(config);
    // Comes before the signal because apply_settings begins with retranslate_ui, which would
    // otherwise still work with the previous language.
    i18n::load_app_language();

    // The eighth entry keeps a running countdown where it is.
    const int choice = sleep_combo->currentIndex();
    // Choice 3 sends kSleepMinutes[2], which is 45. The receiver cancels the timer on 0 and starts
    // a new countdown on any positive number, so kKeepSleepTimer has to be negative to leave a
    // running one alone.
    Q_EMIT settings_saved(hwdec, choice == 0 ? 0 : choice >= 1 && choice <= 6 ? kSleepMinutes[choice - 1] : kKeepSleepTimer);

    // The connected slot runs to its end inside the emit, as both objects belong to the GUI
    // thread, so the settings are applied before the dialog closes.
    accept();
}

void SettingsDialog::apply_theme()
{
    // Set on the dialog, the sheet also reaches its child widgets, the folder pickers included.
    // Rules with a # match object names: renaming FormContainer, BtnCancel or BtnSave in the
    // constructor would drop their look without an error.
    setStyleSheet(QStringLiteral(R"QSS(
QDialog { background-color: #0e0e12; border: 1px solid rgba(255, 255, 255, 0.08); }
QLabel { color: #e0e0e6; font-family: "Outfit"; font-size: 12px; background: transparent; }
QFrame#FormContainer {
    background-color: rgba(20, 20, 30, 0.4); border: 1px solid rgba(255, 255, 255, 0.04); border-radius: 12px;
}
QComboBox {
    background-color: rgba(10, 10, 15, 0.8); border: 1px solid rgba(255, 255, 255, 0.08); border-radius: 8px;
    padding: 6px 12px; color: #ffffff; font-family: "Outfit"; font-size: 12px;
}
QComboBox:hover { border: 1px solid rgba(124, 77, 255, 0.5); }
QComboBox:focus { border: 1px solid #7c4dff; }
QLineEdit {
    background-color: rgba(10, 10, 15, 0.8); border: 1px solid rgba(255, 255, 255, 0.08); border-radius: 8px;
    padding: 6px 8px; color: #ffffff; font-family: "Outfit"; font-size: 12px;
}
QLineEdit:focus { border: 1px solid #7c4dff; }
QDoubleSpinBox {
    background-color: rgba(10, 10, 15, 0.8); border: 1px solid rgba(255, 255, 255, 0.08); border-radius: 8px;
    padding: 5px 8px; color: #ffffff; font-family: "Outfit"; font-size: 12px;
}
QDoubleSpinBox:focus { border: 1px solid #7c4dff; }
QPushButton#BtnChooseFolder {
    background: transparent; border: 1px solid rgba(255, 255, 255, 0.1); color: #e0e0e6; padding: 6px 10px;
}
QPushButton#BtnChooseFolder:hover { border: 1px solid #7c4dff; color: #ffffff; }
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: top right; width: 25px; border: none; }
QComboBox QAbstractItemView {
    background-color: #121216; border: 1px solid rgba(255, 255, 255, 0.1); border-radius: 6px; color: #e0e0e6;
    selection-background-color: #7c4dff; selection-color: #ffffff;
}
QCheckBox { spacing: 8px; color: #e0e0e6; font-family: "Outfit"; font-size: 12px; background: transparent; }
QCheckBox::indicator {
    width: 16px; height: 16px; border-radius: 4px; border: 1px solid rgba(255, 255, 255, 0.15);
    background-color: rgba(30, 30, 38, 0.4);
}
QCheckBox::indicator:hover { border: 1px solid #7c4dff; background-color: rgba(124, 77, 255, 0.05); }
QCheckBox::indicator:checked { border: 1px solid #7c4dff; background-color: #7c4dff; }
QSlider { background: transparent; }
QSlider::groove:horizontal { height: 6px; background: rgba(255, 255, 255, 0.06); border-radius: 3px; }
QSlider::sub-page:horizontal { background: #7c4dff; border-radius: 3px; }
QSlider::handle:horizontal {
    background: #ffffff; border: 2px solid #7c4dff; width: 14px; height: 14px; border-radius: 7px; margin: -4px 0;
}
QSlider::handle:horizontal:hover { background: #7c4dff; border: 2px solid #b388ff; }
QPushButton { font-family: "Outfit"; font-size: 12px; font-weight: 500; border-radius: 8px; padding: 8px 16px; }
QPushButton#BtnCancel { background: transparent; border: 1px solid rgba(255, 255, 255, 0.1); color: #e0e0e6; }
QPushButton#BtnCancel:hover {
    background-color: rgba(255, 255, 255, 0.05); border: 1px solid rgba(255, 255, 255, 0.2); color: #ffffff;
}
QPushButton#BtnSave { background-color: #7c4dff; border: none; color: #ffffff; }
QPushButton#BtnSave:hover { background-color: #9e70ff; }
)QSS"));
}
