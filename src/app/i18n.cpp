/*
 * Looks up the interface texts in Vietnamese, English and Chinese, and settles which of the three
 * is shown. The texts sit in one constant array with a column per language; the first lookup turns
 * it into a hash per language, and later lookups read those hashes. The language code is a plain
 * global that load_app_language() sets from the configuration or the system locale, so it should
 * run before texts are fetched for display. A code outside the three is treated as Vietnamese both
 * for texts and for number formats. Texts with "{}" are templates whose arguments are put in
 * afterwards, strictly by position.
 */
#include "app/i18n.h"

#include "app/config_manager.h"

#include <exception>
#include <iterator>

namespace i18n {

// Read afresh by _t() and interface_locale() on each call, so a change takes effect at the next
// lookup; texts already returned are separate strings and keep the old language until they are
// fetched again. It may hold a code outside the three, since load_app_language() stores what the
// configuration says, and readers then fall back to Vietnamese. No lock guards it, so it must not
// be written while another thread is looking up a text.
QString CURRENT_LANG = QStringLiteral("vi");

namespace {

// One row per key: the same key set in every language by construction.
struct Row {
    // Compared exactly, case included. Keys must be unique: build_table() inserts the rows in
    // order and QHash::insert replaces an existing entry, so a second row with the same key would
    // silently win over the first in all three languages.
    const char* key;
    // Also the text shown when the language code is unknown, because table_for() falls back to
    // this column.
    const char* vi;
    // A column is picked by its position in the row alone, so swapping two texts still compiles
    // and shows the wrong language.
    const char* en;
    // Being the last member, this is the one left null when a row has too few texts, which still
    // compiles. The key would then exist with an empty text, and since it is found, neither the
    // default nor the key itself would take its place.
    const char* cn;
};

// Placeholders are filled by position, so the three texts of a row need the same number of "{}"
// with the same meaning in the same order. In "check_summary" the arguments 10, 8 and 2 give
// "Checked 10: 8 reachable, 2 unreachable"; a translation that named the unreachable channels
// first would show the numbers the wrong way round. Adjacent literals join into one text, as in
// "libmpv_error", so a comma forgotten between two columns merges them and shifts the rest to the
// left. The order of rows has no effect on lookups.
constexpr Row kRows[] = {
    {"settings_title", "Cấu Hình IPTV Player",
     "IPTV Player Settings", "IPTV 播放器设置"},
    {"settings_desc", "Tối ưu bộ đệm, phần cứng và ngôn ngữ",
     "Optimize buffer size, hardware and language", "优化缓冲大小、硬件和语言"},
    {"cache", "Bộ nhớ đệm (Cache):",
     "Buffer Size (Cache):", "缓冲大小 (缓存):"},
    {"sleep_timer", "Hẹn giờ tắt:",
     "Sleep Timer:", "睡眠定时器:"},
    {"hw_dec", "Giải mã phần cứng:",
     "Hardware Decoding:", "硬件解码:"},
    {"hw_dec_checkbox", "Dùng giải mã phần cứng khi máy hỗ trợ",
     "Use hardware decoding when the system supports it", "系统支持时使用硬件解码"},
    {"language", "Ngôn ngữ:",
     "Language:", "语言:"},
    {"cancel", "Hủy",
     "Cancel", "取消"},
    {"save", "Lưu cấu hình",
     "Save Settings", "保存设置"},
    {"no_timer", "Không hẹn giờ",
     "No Timer", "不定时"},
    {"minutes", "phút",
     "mins", "分钟"},
    {"timer_set", "Đang hẹn giờ: {} phút",
     "Timer active: {} mins", "定时器激活: {} 分钟"},
    {"timer_cancelled", "🕒 Đã hủy hẹn giờ tắt",
     "🕒 Sleep timer cancelled", "🕒 睡眠定时器已取消"},
    {"timer_set_msg", "🕒 Đã hẹn giờ tắt sau {} phút!",
     "🕒 Sleep timer set for {} minutes!", "🕒 睡眠定时器已设置为 {} 分钟!"},
    {"timer_remaining_msg", "🕒 Tự động tắt sau {} giây",
     "🕒 Shutting down in {} seconds", "🕒 将在 {} 秒内关闭"},
    {"timer_done", "🕒 Hết giờ! Đang đóng ứng dụng...",
     "🕒 Time's up! Closing application...", "🕒 时间到！正在关闭程序..."},
    {"hw_off", "HW: Tắt",
     "HW: Off", "硬解: 关"},
    {"hw_in_use", "HW: {}",
     "HW: {}", "硬解: {}"},
    {"hw_allowed_tooltip", "Giải mã phần cứng được phép, dùng khi máy hỗ trợ (nhấn để tắt)",
     "Hardware decoding allowed, used where the system supports it (click to turn off)", "允许硬件解码，系统支持时使用（点击关闭）"},
    {"hw_refused_tooltip", "Giải mã phần cứng đang tắt (nhấn để cho phép)",
     "Hardware decoding turned off (click to allow)", "硬件解码已关闭（点击允许）"},
    {"live_tv_title", "LIVE TV",
     "LIVE TV", "电视直播"},
    {"search_placeholder", "🔍 Tìm kiếm kênh...",
     "🔍 Search channels...", "🔍 搜索频道..."},
    {"all_categories", "Tất cả thể loại",
     "All Categories", "所有分类"},
    {"default_sort", "Mặc định",
     "Default", "默认"},
    {"az_sort", "Tên A-Z",
     "Name A-Z", "名称 A-Z"},
    {"latency_sort", "Độ trễ thấp",
     "Low Latency", "低延迟"},
    {"check_status", "Kiểm tra trạng thái & độ trễ các kênh",
     "Check status & latency of channels", "检查频道状态和延迟"},
    {"all", "Tất cả",
     "All", "全部"},
    {"live_tv_tooltip", "Truyền hình trực tiếp",
     "Live TV", "电视直播"},
    {"favorites_tooltip", "Yêu thích",
     "Favorites", "收藏"},
    {"history_tooltip", "Lịch sử xem",
     "Watch History", "观看历史"},
    {"playlist_manager_tooltip", "Quản lý Playlist",
     "Playlist Manager", "播放列表管理"},
    {"shortcuts_tooltip", "Phím tắt (H)",
     "Keyboard Shortcuts (H)", "键盘快捷键 (H)"},
    {"settings_tooltip", "Cài đặt",
     "Settings", "设置"},
    {"hud_title", "⌨️ PHÍM TẮT ĐIỀU KHIỂN V9X PLAYER",
     "⌨️ V9X PLAYER KEYBOARD SHORTCUTS", "⌨️ V9X 播放器快捷键说明"},
    {"hud_close", "— Nhấn vào bất kỳ đâu hoặc nhấn H để đóng —",
     "— Click anywhere or press H to close —", "— 点击任意位置或按 H 关闭 —"},
    {"sh_space", "Phát / Tạm dừng video",
     "Play / Pause video", "播放 / 暂停视频"},
    {"sh_f", "Bật / Tắt toàn màn hình",
     "Toggle Fullscreen", "切换全屏"},
    {"sh_m", "Tắt / Bật âm thanh",
     "Mute / Unmute audio", "静音 / 取消静音"},
    {"sh_i", "Hiện / Ẩn thông số luồng (Stats)",
     "Show / Hide stream info (Stats)", "显示 / 隐藏流信息 (统计)"},
    {"sh_s", "Chụp ảnh màn hình",
     "Take screenshot", "截图"},
    {"sh_pip", "Chế độ hình trong hình",
     "Picture-in-Picture mode", "画中画模式"},
    {"sh_r", "Bật / Tắt ghi hình trực tiếp",
     "Toggle live recording", "开始 / 停止直播录制"},
    {"sh_f5", "Tải lại luồng / kênh",
     "Reload stream / channel", "重新加载流 / 频道"},
    {"sh_vol", "Tăng / Giảm âm lượng 5%",
     "Volume Up / Down 5%", "音量 增大 / 减小 5%"},
    {"sh_seek", "Tua lùi / Tua tới 5 giây",
     "Seek Back / Forward 5s", "后退 / 快进 5 秒"},
    {"sh_h", "Bật / Tắt bảng phím tắt",
     "Toggle shortcuts guide", "显示 / 隐藏快捷键说明"},
    {"sh_esc", "Thoát toàn màn hình",
     "Exit Fullscreen", "退出全屏"},
    {"sh_zap", "Kênh trước / Kênh sau",
     "Previous / Next channel", "上一个 / 下一个频道"},
    {"sh_back", "Quay lại kênh vừa xem",
     "Back to the last channel", "返回上一个频道"},
    {"recordings_folder", "Thư mục ghi hình:",
     "Recordings folder:", "录像文件夹:"},
    {"snapshots_folder", "Thư mục ảnh chụp:",
     "Snapshots folder:", "截图文件夹:"},
    {"choose_folder", "Chọn…",
     "Choose…", "选择…"},
    {"screenshot_saved", "📸 Đã lưu ảnh chụp màn hình",
     "📸 Screenshot saved successfully", "📸 截图保存成功"},
    {"copy_url_success", "📋 Đã sao chép URL luồng vào bộ nhớ tạm",
     "📋 Stream URL copied to clipboard", "📋 流地址已复制到剪贴板"},
    {"toggle_sidebar_tooltip", "Hiện/Ẩn danh sách kênh",
     "Show/Hide Channel List", "显示/隐藏频道列表"},
    {"no_channel_playing", "Chưa phát kênh nào",
     "No channel playing", "未播放任何频道"},
    {"epg_schedule_btn", "📅 Lịch phát sóng",
     "📅 Schedule", "📅 节目表"},
    {"epg_hide_btn", "📅 Ẩn lịch phát sóng",
     "📅 Hide Schedule", "📅 隐藏节目表"},
    {"toggle_epg_tooltip", "Hiện/Ẩn lịch phát sóng EPG",
     "Show/Hide EPG Schedule", "显示/隐藏 EPG 节目表"},
    {"seek_back_tooltip", "Tua lùi 5 giây (Mũi tên trái)",
     "Rewind 5s (Left Arrow)", "后退 5 秒 (左方向键)"},
    {"seek_forward_tooltip", "Tua tới 5 giây (Mũi tên phải)",
     "Fast Forward 5s (Right Arrow)", "快进 5 秒 (右方向键)"},
    {"view_1_screen", "▣  1 Màn hình",
     "▣  1 Screen", "▣  1 画面"},
    {"view_2_screens", "⬛  2 Màn hình",
     "⬛  2 Screens", "⬛  2 画面"},
    {"view_4_screens", "⊞  4 Màn hình",
     "⊞  4 Screens", "⊞  4 画面"},
    {"audio_tooltip", "Chọn luồng âm thanh",
     "Select Audio Stream", "选择音轨"},
    {"subs_tooltip", "Chọn phụ đề",
     "Select Subtitles", "选择字幕"},
    {"epg_panel_title", "LỊCH PHÁT SÓNG",
     "EPG SCHEDULE", "电子节目表"},
    {"favorites_title", "YÊU THÍCH ★",
     "FAVORITES ★", "我的收藏 ★"},
    {"recent_title", "GẦN ĐÂY 📜",
     "RECENT 📜", "播放历史 📜"},
    {"loading_playlist", "Đang tải danh sách... Vui lòng chờ ⏳",
     "Loading playlist... Please wait ⏳", "正在加载列表... 请稍候 ⏳"},
    {"loading_playlist_placeholder", "Đang tải danh sách...",
     "Loading playlist...", "正在加载列表..."},
    {"empty_playlist_error", "❌ Danh sách trống hoặc sai định dạng",
     "❌ Empty playlist or invalid format", "❌ 列表为空或格式无效"},
    {"load_playlist_error", "❌ Lỗi tải danh sách: {}",
     "❌ Error loading playlist: {}", "❌ 加载列表错误: {}"},
    {"context_remove_fav", "❌ Xóa khỏi Yêu thích",
     "❌ Remove from Favorites", "❌ 从收藏中移除"},
    {"context_add_fav", "★ Thêm vào Yêu thích",
     "★ Add to Favorites", "★ 添加到收藏"},
    {"context_check_channel", "⚡ Kiểm tra kênh này",
     "⚡ Check this channel", "⚡ 检查此频道"},
    {"context_copy_link", "📋 Sao chép link kênh",
     "📋 Copy Channel Link", "📋 复制频道链接"},
    {"no_audio_stream", "Không có luồng âm thanh",
     "No audio streams", "没有音轨"},
    {"turn_off_subs", "Tắt phụ đề",
     "Turn off Subtitles", "关闭字幕"},
    {"subtitle_track", "Phụ đề {}",
     "Subtitle {}", "字幕 {}"},
    {"player_stopped", "[Màn {}] - Đã dừng",
     "[Screen {}] - Stopped", "[画面 {}] - 已停止"},
    {"player_no_channel", "[Màn {}] - Chưa chọn kênh 📺",
     "[Screen {}] - No channel selected 📺", "[画面 {}] - 未选择频道 📺"},
    {"epg_now_playing", "📺 Đang phát ({}-{}): {}",
     "📺 Playing ({}-{}): {}", "📺 正在播放 ({}-{}): {}"},
    {"epg_live_no_epg", "📺 Trực tiếp (Không có dữ liệu EPG)",
     "📺 Live Stream (No EPG data)", "📺 直播 (无 EPG 数据)"},
    {"epg_no_details", "Không có lịch phát sóng chi tiết",
     "No detailed schedule available", "暂无详细节目表"},
    {"reloading_stream", "🔄 Đang tải lại luồng...",
     "🔄 Reloading stream...", "🔄 正在重新加载流..."},
    {"copied_link_msg", "📋 Đã sao chép link kênh vào Clipboard!",
     "📋 Channel link copied to Clipboard!", "📋 频道链接已复制到剪贴板！"},
    {"libmpv_error",
     "❌ Không tải được thư viện libmpv (libmpv.so.2).\n"
     "\n"
     "Hãy cài gói Debian libmpv2\n"
     "(sudo apt install libmpv2) rồi mở lại chương trình.",
     "❌ Failed to load the libmpv library (libmpv.so.2).\n"
     "\n"
     "Please install the Debian package libmpv2\n"
     "(sudo apt install libmpv2) and start the player again.",
     "❌ 无法加载 libmpv 库 (libmpv.so.2)。\n"
     "\n"
     "请安装 Debian 软件包 libmpv2\n"
     "(sudo apt install libmpv2) 后重新启动播放器。"},
    {"single_view_name", "Xem đơn (1x1)",
     "Single View (1x1)", "单画面 (1x1)"},
    {"multi_view_name", "Xem 4 màn hình (2x2)",
     "Quad View (2x2)", "四画面 (2x2)"},
    {"buffer_preset_1", "10 MB (Thấp - Mạng di động)",
     "10 MB (Low - Mobile Network)", "10 MB (低 - 移动网络)"},
    {"buffer_preset_2", "50 MB (Mặc định - Bình thường)",
     "50 MB (Default - Normal)", "50 MB (默认 - 普通)"},
    {"buffer_preset_3", "100 MB (Cao - HD/VOD)",
     "100 MB (High - HD/VOD)", "100 MB (高 - 高清/点播)"},
    {"buffer_preset_4", "250 MB (Rất cao - 4K mượt)",
     "250 MB (Very High - Smooth 4K)", "250 MB (很高 - 顺畅4K)"},
    {"buffer_preset_5", "500 MB (Cực đại - Mạng yếu)",
     "500 MB (Maximum - Weak Network)", "500 MB (极高 - 弱网)"},
    {"status_online", "Kênh hoạt động",
     "Channel active", "频道可用"},
    {"status_offline", "Kênh ngoại tuyến/lỗi",
     "Channel offline/error", "频道离线/错误"},
    {"status_untested", "Chưa kiểm tra trạng thái",
     "Status unchecked", "状态未检查"},
    {"lost_connection", "⚠️ Mất kết nối! Đang thử lại ({}/{}) ...",
     "⚠️ Lost connection! Retrying ({}/{}) ...", "⚠️ 连接断开！正在重试 ({}/{}) ..."},
    {"stats_loading", "Đang tải...",
     "Loading...", "加载中..."},
    {"stats_calculating", "Đang tính toán...",
     "Calculating...", "计算中..."},
    {"stats_title", "⚡ THÔNG SỐ V9X PLAYER ⚡",
     "⚡ V9X PLAYER STATS ⚡", "⚡ V9X 播放器统计信息 ⚡"},
    {"stats_recording", "🔴 ĐANG GHI HÌNH",
     "🔴 RECORDING", "🔴 正在录制"},
    {"stats_resolution", "Độ phân giải",
     "Resolution", "分辨率"},
    {"stats_framerate", "Tốc độ khung hình",
     "Framerate", "帧率"},
    {"stats_video_codec", "Codec video",
     "Video Codec", "视频编码"},
    {"stats_bitrate", "Bitrate",
     "Bitrate", "码率"},
    {"stats_net_speed", "Tốc độ mạng",
     "Net Speed", "网速"},
    {"stats_dropped_frames", "Khung hình rớt",
     "Drop Frames", "丢帧"},
    {"stats_decoder", "Bộ giải mã",
     "Decoder", "解码器"},
    {"stats_buffer_sec", "Bộ đệm/Giây",
     "Buffer/Sec", "缓冲/秒"},
    {"screenshot_success", "📸 Đã lưu ảnh chụp màn hình thành công!",
     "📸 Screenshot saved successfully!", "📸 截图保存成功！"},
    {"playlist_manager_title", "Quản Lý Playlist",
     "Playlist Manager", "播放列表管理"},
    {"playlist_list_label", "Danh sách Playlist",
     "Playlist List", "播放列表"},
    {"btn_add_file", "➕ Thêm File",
     "➕ Add File", "➕ 添加文件"},
    {"btn_add_url", "🌐 Thêm URL",
     "🌐 Add URL", "🌐 添加 URL"},
    {"btn_add_xtream", "🔑 Thêm Xtream",
     "🔑 Add Xtream", "🔑 添加 Xtream"},
    {"btn_edit", "✏️ Sửa",
     "✏️ Edit", "✏️ 编辑"},
    {"btn_delete", "🗑️ Xóa",
     "🗑️ Delete", "🗑️ 删除"},
    {"pl_type_local", "Cục bộ",
     "Local", "本地"},
    {"pl_type_xtream", "Xtream",
     "Xtream", "Xtream"},
    {"pl_type_url", "URL",
     "URL", "URL"},
    {"account_expires", "Hết hạn: {}",
     "Expires: {}", "到期：{}"},
    {"account_no_expiry", "Không giới hạn thời gian",
     "No expiry date", "无到期日"},
    {"account_connections", "Kết nối: {}",
     "Connections: {}", "连接：{}"},
    {"account_trial", "Dùng thử",
     "Trial", "试用"},
    {"account_expired_on", "Tài khoản đã hết hạn ngày {}",
     "Account expired on {}", "账户已于 {} 过期"},
    {"account_expired", "Tài khoản đã hết hạn",
     "Account expired", "账户已过期"},
    {"account_inactive", "Tài khoản không hoạt động ({})",
     "Account not active ({})", "账户未激活（{}）"},
    {"account_rejected", "Tên đăng nhập hoặc mật khẩu bị từ chối",
     "Username or password rejected", "用户名或密码被拒绝"},
    {"account_unknown", "Không kiểm tra được tài khoản",
     "Account status unavailable", "无法获取账户状态"},
    {"account_checking", "Đang kiểm tra tài khoản…",
     "Checking the account…", "正在检查账户…"},
    {"select_m3u_file", "Chọn file Playlist M3U",
     "Select M3U Playlist File", "选择 M3U 播放列表文件"},
    {"add_url_title", "Thêm URL M3U",
     "Add M3U URL", "添加 M3U URL"},
    {"placeholder_playlist_name", "Ví dụ: IPTV Việt Nam",
     "Example: IPTV Vietnam", "例如: IPTV 越南"},
    {"label_playlist_name", "Tên Playlist:",
     "Playlist Name:", "播放列表名称:"},
    {"label_url_path", "Đường dẫn URL:",
     "URL Path:", "URL 地址:"},
    {"add_xtream_title", "Thêm Xtream Codes API",
     "Add Xtream Codes API", "添加 Xtream Codes API"},
    {"placeholder_xtream_name", "Ví dụ: Xtream VIP",
     "Example: Xtream VIP", "例如: Xtream VIP"},
    {"placeholder_username", "tên đăng nhập",
     "username", "用户名"},
    {"placeholder_password", "mật khẩu",
     "password", "密码"},
    {"label_display_name", "Tên hiển thị:",
     "Display Name:", "显示名称:"},
    {"label_server_url", "URL máy chủ (Host):",
     "Server URL (Host):", "服务器地址 (Host):"},
    {"label_username", "Tên đăng nhập:",
     "Username:", "用户名:"},
    {"label_password", "Mật khẩu:",
     "Password:", "密码:"},
    {"error_title", "Lỗi",
     "Error", "错误"},
    {"select_playlist_to_edit", "Vui lòng chọn một playlist để sửa.",
     "Please select a playlist to edit.", "请选择要编辑的播放列表。"},
    {"edit_xtream_title", "Sửa Xtream Codes API",
     "Edit Xtream Codes API", "修改 Xtream Codes API"},
    {"edit_url_title", "Sửa URL M3U",
     "Edit M3U URL", "修改 URL M3U"},
    {"edit_local_title", "Sửa Playlist Cục Bộ",
     "Edit Local Playlist", "修改本地播放列表"},
    {"label_file_path", "Đường dẫn file:",
     "File Path:", "文件路径:"},
    {"cannot_delete_only_playlist", "Không thể xóa playlist duy nhất.",
     "Cannot delete the only playlist.", "无法删除唯一的播放列表。"},
    {"screen_title", "[Màn {}] - {}", "[Screen {}] - {}", "[画面 {}] - {}"},
    {"pm_subtitle", "Quản lý danh sách kênh IPTV và nguồn phát của bạn.",
     "Manage your IPTV channel lists and their sources.", "管理您的 IPTV 频道列表及其来源。"},
    {"pm_search_placeholder", "🔍 Tìm kiếm playlist...", "🔍 Search playlists...", "🔍 搜索播放列表..."},
    {"pm_actions_heading", "Thao tác", "Actions", "操作"},
    {"label_epg_url", "URL EPG (Gộp nhiều EPG bằng dấu phẩy):",
     "EPG URL (Merge multiple EPGs with commas):", "EPG 地址 (多个 EPG 用逗号分隔合并):"},
    {"channel_unavailable", "⚠️ Kênh không khả dụng hoặc không phản hồi",
     "⚠️ Channel unavailable or not responding", "⚠️ 频道不可用或无响应"},
    {"record_stopped", "⏹️ Đã dừng ghi hình",
     "⏹️ Recording stopped", "⏹️ 录制已停止"},
    {"screenshot_tooltip", "Chụp ảnh màn hình (S)",
     "Take Screenshot (S)", "截图 (S)"},
    {"stats_tooltip", "Hiện/Ẩn thông số luồng (I)",
     "Show/Hide Stream Stats (I)", "显示/隐藏流统计 (I)"},
    {"record_failed", "Ghi hình thất bại: không ghi được dữ liệu vào tệp",
     "Recording failed: nothing is being written to the file", "录制失败：无法写入文件"},
    {"screenshot_failed", "Chụp màn hình thất bại: tệp không được ghi",
     "Screenshot failed: the file was not written", "截图失败：文件未写入"},
    // Cards of the player screens and the control bar's overflow menu.
    {"tile_screen", "Màn {}", "Screen {}", "屏幕 {}"},
    {"tile_idle_hint", "Chọn một kênh trong danh sách để phát tại đây",
     "Pick a channel from the list to play it here", "从列表中选择频道在此播放"},
    {"tile_connecting", "Đang kết nối", "Connecting", "正在连接"},
    {"tile_reconnecting", "Đang kết nối lại ({}/{})", "Reconnecting ({}/{})", "正在重新连接 ({}/{})"},
    {"tile_unavailable", "Kênh không khả dụng", "Channel unavailable", "频道不可用"},
    {"tile_stopped", "Đã dừng", "Stopped", "已停止"},
    {"tile_audio_only", "Chỉ có âm thanh", "Audio only", "仅音频"},
    // Why a screen gave up on a channel, and its button that tries again.
    {"tile_fail_refused", "Máy chủ từ chối kết nối", "The server refused the connection", "服务器拒绝连接"},
    {"tile_fail_no_host", "Không tìm thấy máy chủ", "Server name not found", "找不到服务器"},
    {"tile_fail_401", "Máy chủ yêu cầu đăng nhập (401)", "The server asks for a login (401)", "服务器要求登录 (401)"},
    {"tile_fail_403", "Máy chủ từ chối truy cập (403)", "Access denied by the server (403)", "服务器拒绝访问 (403)"},
    {"tile_fail_404", "Không có luồng tại địa chỉ này (404)", "No stream at this address (404)", "此地址没有流 (404)"},
    {"tile_fail_timeout", "Không có hình sau 35 giây", "No picture after 35 seconds", "35 秒内没有画面"},
    {"tile_fail_lost", "Mất kết nối sau 3 lần thử lại", "Connection lost after 3 retries", "重试 3 次后仍断开"},
    {"tile_retry", "Thử lại", "Retry", "重试"},
    // The channel panel at the first start, before any playlist exists.
    {"welcome_title", "Chào mừng đến với V9X IPTV Player", "Welcome to V9X IPTV Player", "欢迎使用 V9X IPTV Player"},
    {"welcome_text", "Chưa có danh sách kênh. Hãy thêm một danh sách phát để bắt đầu xem.",
     "There is no channel list yet. Add a playlist to start watching.", "还没有频道列表。添加一个播放列表即可开始观看。"},
    {"welcome_add", "Thêm danh sách phát", "Add playlist", "添加播放列表"},
    {"welcome_file", "Tệp M3U trên máy", "M3U file on this computer", "本地 M3U 文件"},
    {"welcome_address", "Địa chỉ M3U (URL)", "M3U address (URL)", "M3U 地址 (URL)"},
    {"welcome_xtream", "Tài khoản Xtream Codes", "Xtream Codes account", "Xtream Codes 账户"},
    // The line under the channel filters while a bulk check runs, and after it.
    {"check_progress", "Đang kiểm tra {} / {}", "Checking {} of {}", "正在检查 {} / {}"},
    {"check_summary", "Đã kiểm tra {}: {} hoạt động, {} không phản hồi", "Checked {}: {} reachable, {} unreachable",
     "已检查 {} 个：{} 个可用，{} 个无响应"},
    // The sleep timer's last minute.
    {"sleep_warning", "Hẹn giờ tắt: ứng dụng sẽ đóng sau {} giây", "Sleep timer: the player closes in {} s",
     "睡眠定时：播放器将在 {} 秒后关闭"},
    {"sleep_keep_watching", "Tiếp tục xem", "Keep watching", "继续观看"},
    // The channel banner shown at every channel change.
    {"banner_now", "Đang phát", "Now", "正在播出"},
    {"banner_next", "Tiếp theo", "Next", "下一个"},
    {"banner_no_guide", "Không có lịch phát sóng", "No programme information", "无节目信息"},
    {"sh_banner", "Hiện thông tin kênh", "Show the channel banner", "显示频道信息"},
    {"guide_grid_start_over", "Xem lại từ đầu", "Start over", "从头观看"},
    {"bar_more_tooltip", "Thêm điều khiển", "More controls", "更多控制"},
    {"bar_aspect_menu", "Tỉ lệ khung hình", "Aspect ratio", "画面比例"},
    {"record_tooltip", "Ghi hình (R)", "Record (R)", "录制 (R)"},
    {"record_stop_tooltip", "Dừng ghi hình (R)", "Stop recording (R)", "停止录制 (R)"},
    {"tile_pip_title", "Đang phát ở cửa sổ nổi", "Playing in picture-in-picture", "正在画中画中播放"},
    {"tile_pip_hint", "Nhấn P hoặc bấm vào đây để đưa về", "Press P or click here to bring it back",
     "按 P 或点击此处将其放回"},
    {"list_no_match", "Không có kênh nào khớp với \"{}\"", "No channels match \"{}\"", "没有与“{}”匹配的频道"},
    {"list_no_match_filters", "Không có kênh nào khớp với bộ lọc", "No channels match these filters",
     "没有符合筛选条件的频道"},
    {"list_clear_search", "Xóa tìm kiếm", "Clear search", "清除搜索"},
    {"list_clear_filters", "Bỏ bộ lọc", "Clear filters", "清除筛选"},
    // Films and series of Xtream accounts.
    {"vod_films_title", "Phim lẻ", "Films", "电影"},
    {"vod_series_title", "Phim bộ", "Series", "剧集"},
    {"vod_search_placeholder", "🔍 Tìm kiếm phim...", "🔍 Search titles...", "🔍 搜索影片..."},
    {"vod_sort_name", "Tên A-Z", "Name A-Z", "名称 A-Z"},
    {"vod_sort_added", "Mới nhất", "Newest", "最新"},
    {"vod_sort_rating", "Đánh giá", "Rating", "评分"},
    {"vod_favourites_only", "Chỉ hiện mục yêu thích", "Favourites only", "仅显示收藏"},
    {"vod_continue", "Xem tiếp", "Continue watching", "继续观看"},
    {"vod_loading", "Đang tải danh mục...", "Loading the catalogue...", "正在加载目录..."},
    {"vod_empty", "Tài khoản này không có mục nào ở đây", "This account has no titles here", "此账户在这里没有内容"},
    {"vod_load_failed", "Không đọc được câu trả lời của máy chủ", "The server's answer could not be read",
     "无法读取服务器的响应"},
    {"vod_no_match", "Không có kết quả phù hợp", "No matching titles", "没有匹配的内容"},
    {"vod_back", "← Quay lại", "← Back", "← 返回"},
    {"vod_play", "▶ Phát", "▶ Play", "▶ 播放"},
    {"vod_add_fav", "☆ Thêm vào yêu thích", "☆ Add to favourites", "☆ 添加到收藏"},
    {"vod_remove_fav", "★ Bỏ khỏi yêu thích", "★ Remove from favourites", "★ 从收藏中移除"},
    {"vod_details_loading", "Đang tải thông tin...", "Loading details...", "正在加载详情..."},
    {"vod_details_failed", "Không tải được thông tin chi tiết", "Details could not be loaded", "无法加载详情"},
    {"vod_season", "Mùa {}", "Season {}", "第 {} 季"},
    {"vod_episode", "Tập {}", "Episode {}", "第 {} 集"},
    {"vod_cast", "Diễn viên: {}", "Cast: {}", "演员: {}"},
    {"vod_director", "Đạo diễn: {}", "Director: {}", "导演: {}"},
    {"vod_resume_title", "Xem tiếp?", "Resume?", "继续播放？"},
    {"vod_resume_text", "Xem tiếp từ {} hay xem lại từ đầu?", "Resume from {} or start over?", "从 {} 继续还是从头开始？"},
    {"vod_resume", "Xem tiếp", "Resume", "继续"},
    {"vod_start_over", "Xem từ đầu", "Start over", "从头开始"},
    {"vod_watched", "Đã xem", "Watched", "已看完"},
    {"vod_next_in", "Tập tiếp theo sau {} giây", "Next episode in {} s", "{} 秒后播放下一集"},
    {"vod_play_now", "Phát ngay", "Play now", "立即播放"},
    {"vod_cancel", "Hủy", "Cancel", "取消"},
    {"vod_next_episode", "Tập tiếp theo", "Next episode", "下一集"},
    {"vod_mark_watched", "Đánh dấu đã xem", "Mark as watched", "标记为已看"},
    {"vod_mark_unwatched", "Đánh dấu chưa xem", "Mark as unwatched", "标记为未看"},
    {"vod_mark_season_watched", "Đánh dấu cả mùa đã xem", "Mark season as watched", "将整季标记为已看"},
    {"vod_mark_season_unwatched", "Đánh dấu cả mùa chưa xem", "Mark season as unwatched", "将整季标记为未看"},
    {"vod_no_titles_in_category", "Không có mục nào trong danh mục này", "No titles in this category", "此分类中没有内容"},
    {"vod_original_title", "Tên gốc: {}", "Original title: {}", "原名: {}"},
    // Guide channel chosen by hand, guide coverage and per-address guide offsets.
    {"context_choose_guide", "Chọn kênh lịch phát sóng…", "Choose guide channel…", "选择节目指南频道…"},
    {"guide_choose_title", "Chọn kênh lịch phát sóng", "Choose guide channel", "选择节目指南频道"},
    {"guide_search_placeholder", "Tìm theo mã, tên kênh hoặc chương trình…", "Search by id, channel name or programme…",
     "按 ID、频道名称或节目搜索…"},
    {"guide_no_guide", "Không có lịch", "No guide", "无节目指南"},
    {"guide_automatic", "Tự động", "Automatic", "自动匹配"},
    {"guide_choose_button", "Chọn", "Choose", "选择"},
    {"guide_current_auto", "Hiện tại (tự động): {}", "Now (automatic): {}", "当前（自动）：{}"},
    {"guide_current_manual", "Hiện tại (tự chọn): {}", "Now (chosen): {}", "当前（手动）：{}"},
    {"guide_current_none", "Hiện tại: không có lịch", "Now: no guide", "当前：无节目指南"},
    {"guide_current_reason", "Hiện tại: {} — {}", "Now: {} — {}", "当前：{} — {}"},
    {"guide_reason_tvg_id", "theo tvg-id", "by tvg-id", "按 tvg-id"},
    {"guide_reason_name", "theo tên", "by name", "按名称"},
    {"guide_reason_similar", "theo tên gần giống", "by similar name", "按相似名称"},
    {"guide_reason_chosen", "do bạn chọn", "chosen by you", "由你选择"},
    {"guide_current_unmatched", "Chưa khớp với kênh lịch nào", "Not matched to a guide channel", "未匹配任何指南频道"},
    {"guide_nothing_on_air", "Không có chương trình đang phát", "Nothing on air now", "当前无节目"},
    {"guide_no_channels", "Chưa có lịch phát sóng nào được tải", "No guide loaded yet", "尚未加载节目指南"},
    {"epg_coverage", "Lịch phát sóng: {} / {} kênh", "Guide: {} of {} channels", "节目指南：{} / {} 个频道"},
    {"guide_offset", "Lệch giờ lịch:", "Guide offset:", "指南时差:"},
    {"guide_offset_none", "Chưa có địa chỉ lịch", "No guide address", "无指南地址"},
    {"guide_offset_suffix", " giờ", " h", " 小时"},
    // Catch-up: archived programmes from the schedule, and back to live.
    {"catchup_header", "⏪ Xem lại ({}-{}): {}", "⏪ Catch-up ({}-{}): {}", "⏪ 回看 ({}-{}): {}"},
    {"catchup_live_btn", "🔴 Trực tiếp", "🔴 Live", "🔴 直播"},
    {"catchup_live_tooltip", "Quay lại luồng trực tiếp (L)", "Back to the live stream (L)", "返回直播 (L)"},
    {"catchup_play_tooltip", "Nhấp đúp để xem lại chương trình này", "Double-click to watch this programme",
     "双击回看此节目"},
    {"sh_live", "Quay lại trực tiếp sau khi xem lại", "Back to live after catch-up", "回看后返回直播"},
    // TV guide grid.
    {"guide_grid_tooltip", "Lưới lịch phát sóng (G)", "TV guide grid (G)", "节目表网格 (G)"},
    {"sh_guide", "Mở / Đóng lưới lịch phát sóng", "Open / Close the TV guide grid", "打开 / 关闭节目表网格"},
    {"guide_grid_title", "Lịch phát sóng", "TV Guide", "节目表"},
    {"guide_grid_now", "Bây giờ", "Now", "现在"},
    {"guide_grid_close", "Đóng (Esc)", "Close (Esc)", "关闭 (Esc)"},
    {"guide_grid_no_guide", "Không có lịch", "No guide", "无节目单"},
    {"guide_grid_no_channels", "Không có kênh nào trong danh sách", "No channels in the list", "列表中没有频道"},
    {"guide_grid_live", "Đang phát", "Live", "直播中"},
    {"guide_grid_upcoming", "Sắp phát", "Upcoming", "即将播出"},
    {"guide_grid_past", "Đã phát", "Ended", "已播出"},
    {"guide_grid_archive", "Đã phát · xem lại được", "Ended · plays from the archive", "已播出 · 可回看"},
    {"guide_grid_play_hint", "Enter hoặc nhấp đúp để phát kênh", "Enter or double-click plays the channel",
     "按 Enter 或双击播放频道"},
};

// Turns the row layout, which is handy for translators, into the layout lookups need: one hash per
// language. It runs once, as the initialiser of the static table in TRANSLATIONS(). It reads only
// the constant array, which is ready before any dynamic initialisation, so it can run that early
// too.
MessageTable build_table()
{
    QHash<QString, QString> vi, en, cn;
    // std::size gives an unsigned count while Qt containers take the signed qsizetype, hence the
    // explicit cast.
    const auto n = static_cast<qsizetype>(std::size(kRows));
    // The final size is known, so reserving it once spares each hash from growing and rehashing
    // during the loop.
    vi.reserve(n);
    en.reserve(n);
    cn.reserve(n);
    for (const Row& row : kRows) {
        // Converted once per row and inserted three times: QString is implicitly shared, so the
        // three hashes refer to the same key data instead of holding three copies.
        const QString key = QString::fromUtf8(row.key);
        // The literals hold accented letters, Chinese characters and emoji as UTF-8 bytes, so they
        // have to be decoded as UTF-8; a Latin-1 conversion would turn each byte of such a
        // character into a character of its own.
        vi.insert(key, QString::fromUtf8(row.vi));
        en.insert(key, QString::fromUtf8(row.en));
        cn.insert(key, QString::fromUtf8(row.cn));
    }
    // These codes have to match the ones language_for_locale() returns and interface_locale()
    // compares with. A fourth language needs a column in Row, a hash here, and a case in each of
    // those two functions. Inserting a filled hash shares its data and does not copy the entries.
    MessageTable table;
    table.insert(QStringLiteral("vi"), vi);
    table.insert(QStringLiteral("en"), en);
    table.insert(QStringLiteral("cn"), cn);
    return table;
}

// Picks the hash for a language code and never fails: an empty, unknown or upper-case code such as
// "fr" or "EN" gives the Vietnamese one. The reference points into the static table, which is not
// changed after it is built, so callers can hold it and its iterators for the length of a lookup.
const QHash<QString, QString>& table_for(const QString& lang)
{
    const MessageTable& all = TRANSLATIONS();
    // constFind() leads to the entry inside the table. The const operator[] of QHash returns a
    // copy instead, and a reference to that would dangle as soon as this function returned.
    auto it = all.constFind(lang);
    if (it == all.constEnd())
        it = all.constFind(QStringLiteral("vi"));
    // Dereferenced without another check, which relies on build_table() always adding "vi".
    // Without that entry the fallback search would end at constEnd() too, and this line would be
    // undefined behaviour.
    return *it;
}

}  // namespace

// The first call pays for the conversion of all rows; later calls only return the reference. C++
// guarantees that a local static is initialised once even when several threads arrive together,
// and since the table is const afterwards, reading it needs no lock.
const MessageTable& TRANSLATIONS()
{
    // Built on first use, so lookups made during static initialisation still find it.
    static const MessageTable table = build_table();
    return table;
}

// Leaves CURRENT_LANG out of it, so a text can be read in one language while the interface shows
// another. There are two separate fallbacks: an unknown language is answered from the Vietnamese
// table, and a key missing there comes back as it is. An unknown language alone is therefore not
// visible in the result.
QString text_in(const QString& lang, const QString& key)
{
    const auto& table = table_for(lang);
    const auto it = table.constFind(key);
    // Returning the key keeps a mistyped name visible on screen, where an empty string would leave
    // a blank label.
    return it == table.constEnd() ? key : *it;
}

// Three steps decide the result: the text from the current language's table, then a non-empty
// `def`, then the key. With the key "no_such_key", a `def` of "Hello" gives "Hello" and no `def`
// gives "no_such_key". Placeholders are returned unfilled; callers pass the result on to fill().
QString _t(const QString& key, const QString& def)
{
    // Fetched on each call and not cached, so that a change of CURRENT_LANG is picked up.
    const auto& table = table_for(CURRENT_LANG);
    const auto it = table.constFind(key);
    // Only the presence of the key counts. A key whose text is empty is returned empty, and `def`
    // is not consulted.
    if (it != table.constEnd())
        return *it;
    // An empty `def` cannot be told from an omitted one, so a caller cannot ask for an empty
    // string on a missing key; it gets the key.
    return def.isEmpty() ? key : def;
}

// Maps a system locale to one of the table's codes. It works from the language alone and does not
// look at the country or the script, so British and American English both give "en". It neither
// reads nor sets CURRENT_LANG.
QString language_for_locale(const QLocale& locale)
{
    switch (locale.language()) {
    case QLocale::English:
        return QStringLiteral("en");
    // The table's code is "cn", not the "zh" that locale names use, so the code cannot simply be
    // cut from the locale's name. Every Chinese locale lands here, including those of regions that
    // write traditional characters, and gets the same column.
    case QLocale::Chinese:
        return QStringLiteral("cn");
    // Covers Vietnamese itself and any language without a column: a French system gives "vi", as
    // does the plain C locale. It is the same fallback table_for() uses.
    default:
        return QStringLiteral("vi");
    }
}

// Decides the language in order of precedence: the configured value, else the system's language,
// else Vietnamese. The choice is built in a local variable and stored in CURRENT_LANG in one step
// at the end, so a failure halfway leaves no half-made choice behind. Texts fetched before this
// call are not updated by it.
void load_app_language()
{
    try {
        // Inside the try block so that an exception from loading, too, ends in Vietnamese and does
        // not reach the caller, as long as it derives from std::exception.
        const AppConfig config = config_manager::load_config();
        // Until the user has chosen one, the interface speaks the system's language where
        // it is one of the three.
        QString lang = language_for_locale(QLocale::system());
        // A configuration that is not an object is treated like one without a language: the lookup
        // is skipped and the system's language stands.
        if (config.is_object()) {
            const auto it = config.find("language");
            // Lower-cased because the table's codes are lower case and compared exactly: "EN" in
            // the configuration becomes "en", where it would otherwise fall back to Vietnamese.
            // When the value is not text, the conversion throws and the system's language already
            // in `lang` is dropped as well, so a number stored here gives Vietnamese even on an
            // English system.
            if (it != config.end())
                lang = QString::fromStdString(it->get<std::string>()).toLower();
        }
        // Stored without a check against the three codes. A configured "fr" stays "fr" here and
        // shows Vietnamese texts, because each reader applies the fallback itself; code that
        // compares CURRENT_LANG directly has to expect such values.
        CURRENT_LANG = lang;
    } catch (const std::exception&) {
        // A language value that is not text (or any other failure) means Vietnamese.
        CURRENT_LANG = QStringLiteral("vi");
    }
}

// Looks up the template in the current language and fills it, so number 2 and name "News" give
// "[Screen 2] - News" in English. The number is shown exactly as passed, with nothing added, so a
// caller counting from zero has to add one first.
QString screen_title(int number, const QString& name)
{
    // The argument order is fixed by the template: number first, then name, in all three
    // languages. A name that itself contains "{}" comes out unchanged, because fill_list() does
    // not search inserted text.
    return fill(_t(QStringLiteral("screen_title")), number, name);
}

// Follows the interface language and not the system's region, so numbers match the words around
// them: 1234.5 is written "1,234.5" with the English interface and "1.234,5" with the Vietnamese
// one, whatever the computer is set to. The locale is worked out anew on each call, so one kept by
// a caller does not follow a later change of language.
QLocale interface_locale()
{
    if (CURRENT_LANG == u"en")
        return QLocale(QLocale::English, QLocale::UnitedStates);
    if (CURRENT_LANG == u"cn")
        return QLocale(QLocale::Chinese, QLocale::China);
    // Reached for "vi" and for any unknown code, in step with table_for(), so that Vietnamese
    // texts are not paired with another language's number format.
    return QLocale(QLocale::Vietnamese, QLocale::Vietnam);
}

// Copies `text` piece by piece into a new string, putting one argument at each "{}". In "[Screen
// {}] - {}" with "2" and "News", the first placeholder is at 8: "[Screen " and "2" are added and
// the search goes on from 10. The next is at 14, which adds "] - " and "News" and moves on to 16,
// the end of the text. The result is "[Screen 2] - News". Counts that do not match are no error:
// surplus arguments are dropped and surplus placeholders stay visible as "{}".
QString fill_list(QString text, const QStringList& args)
{
    // Scan once from the left so that "{}" inside an inserted argument is never filled again.
    static const QString placeholder = QStringLiteral("{}");
    QString out;
    // Only a first estimate, as the arguments may be longer than the placeholders they replace;
    // the string still grows when needed.
    out.reserve(text.size());
    // Start of the part of `text` not yet copied. It only moves forward, and everything before it
    // is already in `out`.
    qsizetype from = 0;
    for (const QString& arg : args) {
        // Searches the template and never `out`, which is what keeps inserted arguments from being
        // scanned. The result is a position in the whole text, not one relative to `from`.
        const qsizetype at = text.indexOf(placeholder, from);
        // No placeholder is left, so the remaining arguments have nowhere to go: "HW: {}" with two
        // arguments uses the first and ignores the second.
        if (at < 0)
            break;
        // The view copies the literal text straight into `out` without a temporary string. It
        // stays valid because `text` is this function's own parameter and is not modified. Two
        // adjacent placeholders give a length of zero here and add nothing.
        out += QStringView(text).mid(from, at - from);
        out += arg;
        // Steps over both characters of the placeholder. Stopping at `at` would find the same "{}"
        // again for the next argument.
        from = at + placeholder.size();
    }
    // Adds what follows the last filled placeholder, including any "{}" that had no argument. With
    // an empty argument list the loop does not run, `from` is still 0, and the whole text is
    // returned unchanged.
    out += QStringView(text).mid(from);
    return out;
}

}  // namespace i18n
