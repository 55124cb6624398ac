#include "update/message_table.h"

#include <algorithm>
#include <iterator>

namespace update {

namespace {

// Written once at start-up, before the threads that read it exist.
uint32_t g_codePage = 936;

struct Entry {
    uint32_t index;
    const char* text;
};

// The operator's site for manual downloads; an example address until an operator sets it.
constexpr const char* kOperatorSite = "http://www.example.com/";

// Both tables are sorted by index.
const Entry kSimplified[] = {
    {0, "鹭洲传说"},
    {1, "下载最新版本信息..."},
    {2, "下载最新版本信息失败，请检查是否能上网或者关闭防火墙后再尝试。"},
    {3, "更新系统启动失败!(%s)"},
    {4, "版本修复成功结束,共修复%d个文件"},
    {5, "本地版本文件数据错误"},
    {6, "version文件无法访问"},
    {7, "最新版本信息文件错误"},
    {8, "无法从当前版本升级到最新版本"},
    {9, "cfg配置文件错误"},
    {10, "更新系统未初始化!"},
    {11, "下载URL错误"},
    {12, "下载文件%s失败!"},
    {13, "无此下载流程"},
    {14, "参数错误"},
    {15, "无%s Patch文件或该文件错误"},
    {16, "command文件数据错误"},
    {17, "command文件无法访问"},
    {18, "command文件逻辑错误"},
    {19, "下载的Patch文件%s错误:%s"},
    {20, "增加文件失败:"},
    {21, "包文件%s没有找到"},
    {22, "从包%s中删除文件%s失败"},
    {23, "往包中添加文件%s失败"},
    {24, "包文件逻辑错误"},
    {25, "升级失败(CODE=%d,%s)"},
    {26, "下载文件%s"},
    {27, "获取文件信息..."},
    {28, "下载进度: %s/%s，下载速度: %s/S。"},
    {29, "下载最新版本信息成功!"},
    {30, "下载文件%s"},
    {31, "开始更新..."},
    {32, "更新成功!"},
    {33, "删除文件..."},
    {34, "添加文件..."},
    {35, "备份..."},
    {36, "删除文件..."},
    {37, "添加文件..."},
    {38, "更新失败..."},
    {39, "更新系统..."},
    {40, "下载%s成功!"},
    {41, "下载结束!"},
    {42, "修复系统启动失败!(%s)"},
    {43, "请检查本地网络连接!"},
    {44, "当前非最新版本，请重新运行本程序!"},
    {45, "修复系统没有启动!"},
    {46, "磁盘空间不足!"},
    {47, "正在准备进入游戏..."},
    {48, "无法得到服务器登录信息!"},
    {49, "完成服务器登录信息查询!"},
    {50, "检测文件%s失败!"},
    {51, "下载最新的Quillgate..."},
    {52, "下载最新的Quillgate失败!"},
    {53, "下载最新的Quillgate成功!"},
    {54, "Quillgate检测到游戏客户端正在运行,在进行下面的操作前请关闭客户端!"},
    {55, "版本检测成功!"},
    {56, "删除文件%s失败!"},
    {57, "更新文件错误%s(CODE=%d,%s)"},
    {58, "更新文件:%s..."},
    {59, "删除文件:%s..."},
    {60, "下载最新版本的Quillgate失败"},
    {61, "成功下载最新版本Quillgate"},
    {62, "用户协议文件访问失败，游戏无法启动!"},
    {63, "分析本地版本信息..."},
    {64, "校验文件:%d/%d..."},
    {65, "修复文件%s失败!"},
    {66, "校验完毕的文件大小: %s/%s 已修复%d文件"},
    {67, "修复版本失败(CODE=%d,%s)"},
    {68, "官方版本号：%s  当前版本号：%s"},
    {69, "确认退出本次升级?"},
    {70, "您需要更新"},
    {71, "您不需要更新"},
    {72, "万分抱歉，请到官方主页下载最新版本"},
    {73, "正在从服务器下载%s..."},
    {74, kOperatorSite},
    {75, "强制关闭"},
    {76, "同意"},
    {77, "拒绝"},
    {78, "Quillgate检测到游戏客户端正在运行中,在进行下面的操作前请关闭客户端，并点击\"OK\""},
    {79, "载入quillgate.cfg失败！"},
    {80, "正在尝试从本地修复文件，可能需要几分钟\\"},
    {81, "正在尝试从本地修复文件，可能需要几分钟-"},
    {82, "正在尝试从本地修复文件，可能需要几分钟/"},
    {101, "About Quillgate(&A)..."},
    {103, "Windows 套接字初始化失败。"},
    {1033, "正在下载更新文件..."},
    {1034, "有%d个文件需要下载，正在下载第%d个。"},
};

const Entry kTraditional[] = {
    {0, "鷺洲傳說"},
    {1, "下載最新版本資訊..."},
    {2, "下載最新版本資訊失敗，請檢查是否能上網或者關閉防火牆後再嘗試。"},
    {3, "更新系統啟動失敗!(%s)"},
    {4, "版本修復成功結束,共修復%d個檔"},
    {5, "本地版本檔資料錯誤"},
    {6, "version檔無法訪問"},
    {7, "最新版本資訊檔錯誤"},
    {8, "無法從當前版本升級到最新版本"},
    {9, "cfg設定檔錯誤"},
    {10, "更新系統未初始化!"},
    {11, "下載URL錯誤"},
    {12, "下載檔案%s失敗!"},
    {13, "無此下載流程"},
    {14, "參數錯誤"},
    {15, "無%s Patch檔或該檔錯誤"},
    {16, "command檔資料錯誤"},
    {17, "command檔無法訪問"},
    {18, "command檔邏輯錯誤"},
    {19, "下載的Patch檔%s錯誤:%s"},
    {20, "增加檔失敗:"},
    {21, "包檔%s沒有找到"},
    {22, "從包%s中刪除檔%s失敗"},
    {23, "往包中添加檔%s失敗"},
    {24, "包檔邏輯錯誤"},
    {25, "升級失敗(CODE=%d,%s)"},
    {26, "下載檔案%s"},
    {27, "獲取檔資訊..."},
    {28, "下載進度: %s/%s，下載速度: %s/S。"},
    {29, "下載最新版本資訊成功!"},
    {30, "下載檔案%s"},
    {31, "開始更新..."},
    {32, "更新成功!"},
    {33, "刪除檔..."},
    {34, "添加文件..."},
    {35, "備份..."},
    {36, "刪除檔..."},
    {37, "添加文件..."},
    {38, "更新失敗..."},
    {39, "更新系統..."},
    {40, "下載%s成功!"},
    {41, "下載結束!"},
    {42, "修復系統啟動失敗!(%s)"},
    {43, "請檢查本地網路連接!"},
    {44, "當前非最新版本，請重新運行本程式!"},
    {45, "修復系統沒有啟動!"},
    {46, "磁碟空間不足!"},
    {47, "正在準備進入遊戲..."},
    {48, "無法得到伺服器登錄資訊!"},
    {49, "完成伺服器登錄資訊查詢!"},
    {50, "檢測檔%s失敗!"},
    {51, "下載最新的Quillgate..."},
    {52, "下載最新的Quillgate失敗!"},
    {53, "下載最新的Quillgate成功!"},
    {54, "Quillgate檢測到遊戲客戶端正在運行,在進行下面的操作前請關閉用戶端!"},
    {55, "版本檢測成功!"},
    {56, "刪除檔%s失敗!"},
    {57, "更新檔錯誤%s(CODE=%d,%s)"},
    {58, "更新檔:%s..."},
    {59, "刪除檔:%s..."},
    {60, "下載最新版本的Quillgate失敗"},
    {61, "成功下載最新版本Quillgate"},
    {62, "使用者協議檔訪問失敗，遊戲無法啟動!"},
    {63, "分析本地版本資訊..."},
    {64, "校驗文件:%d/%d..."},
    {65, "修復檔%s失敗!"},
    {66, "校驗完畢的文件大小: %s/%s 已修復%d檔"},
    {67, "修復版本失敗(CODE=%d,%s)"},
    {68, "官方版本號：%s  當前版本號：%s"},
    {69, "確認退出本次升級?"},
    {70, "您需要更新"},
    {71, "您不需要更新"},
    {72, "萬分抱歉，請到官方主頁下載最新版本"},
    {73, "正在從伺服器下載%s..."},
    {74, kOperatorSite},
    {75, "強制關閉"},
    {76, "同意"},
    {77, "拒絕"},
    {78, "Quillgate檢測到遊戲客戶端正在運行中,在進行下面的操作前請關閉用戶端，並點擊\"OK\""},
    {79, "載入quillgate.cfg失敗！"},
    {80, "正在嘗試從本地修復檔，可能需要幾分鐘\\"},
    {81, "正在嘗試從本地修復檔，可能需要幾分鐘-"},
    {82, "正在嘗試從本地修復檔，可能需要幾分鐘/"},
    {101, "About Quillgate(&A)..."},
    {103, "Windows 通訊端初始化失敗。"},
    {1033, "正在下載更新檔..."},
    {1034, "有%d個檔需要下載，正在下載第%d個。"},
};

// The launcher's own texts, the same in both languages.
constexpr uint32_t kFirstOwnIndex = 2001;
const Entry kOwn[] = {
    {2001, "Access error: %s"},
    {2002, "Access error: %s (%s)"},
    {2003, "(Access error: %s)"},
    {2004, "Create cache path error!"},
    {2005, "正在更新文件..."},
    {2006, "Access error: quillgate.exe"},
    {2007, "(signature of %s does not verify with the publisher's key)"},
    {2008, "(release serial %s is older than %s, the newest already seen)"},
    {2009, "size or SHA-256 differs from the published one"},
    {2010, "no size and SHA-256 published"},
    {2011, "(publickey is not 64 hex digits)"},
    {2101, "another update or repair is working on the client"},
    {2102, "The game could not be started: %s"},
    {2103, "%s does not exist"},
    {2104, "%s is not executable"},
    {2105, "%s is a Windows program and wine is not installed"},
    {2106, "its command line would be longer than %d bytes (the client folder's path is too long)"},
    {2107, "%s (%s)"},
};

template <size_t N>
const char* Lookup(const Entry (&table)[N], uint32_t index) {
    const Entry* end = table + N;
    const Entry* it =
        std::lower_bound(table, end, index, [](const Entry& e, uint32_t i) { return e.index < i; });
    return (it != end && it->index == index) ? it->text : "";
}

}  // namespace

void SetMessageLanguage(uint32_t codePage) { g_codePage = codePage; }

const char* GetMessageText(uint32_t index) {
    if (index >= kFirstOwnIndex) return Lookup(kOwn, index);
    return g_codePage == 950 ? Lookup(kTraditional, index) : Lookup(kSimplified, index);
}

}  // namespace update
