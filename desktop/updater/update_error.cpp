/*
 * Turns an UpdateError into Chinese text in two forms. The detailed form inserts the error's own
 * text, such as a path or a system message, into a pattern for its kind. The user form picks a
 * fixed sentence by kind alone and leaves those particulars out. Both depend only on the error
 * passed in.
 */
#include "desktop/updater/update_error.h"

namespace varo_desktop::updater {

namespace {

// Replaces the first "{}" only, so a pattern with two places needs two calls. Without a
// placeholder the pattern comes back unchanged and the value is dropped.
std::string update_error_fill(std::string pattern, const std::string& value) {
  if (auto at = pattern.find("{}"); at != std::string::npos) pattern.replace(at, 2, value);
  return pattern;
}

}  // namespace

std::string update_error_detail(const UpdateError& e) {
  using K = UpdateError::Kind;
  // There is no default label, so a compiler with switch warnings can point out a new kind that
  // lacks a text. A value that matches no case reaches the end and gives an empty string.
  switch (e.kind) {
    case K::DevBuild:
      return "开发版不自动升级";
    case K::NotInApplications:
      return "请先把 varo 拖进「应用程序」文件夹，再从那里打开";
    case K::NoPermission:
      return update_error_fill("没有权限更新 {}，请用安装它的账号更新", e.text);
    case K::Unsigned:
      return update_error_fill("这份 varo 没有有效签名，不能自动更新，请到官网重新下载：{}", e.text);
    case K::Busy:
      return "更新已在进行（另一个 varo 窗口）";
    case K::Cancelled:
      return "更新已中止";
    case K::NoDataDir:
      return update_error_fill("找不到 varo 的数据目录：{}", e.text);
    case K::Network:
      return update_error_fill("连不上更新服务器：{}", e.text);
    case K::ServerError:
      return update_error_fill("更新服务器回了错误：{}", e.text);
    case K::BadManifest:
      return update_error_fill("更新信息读不懂：{}", e.text);
    case K::UnsafeUrl:
      return update_error_fill("更新地址不安全，已拒绝：{}", e.text);
    case K::ChecksumMismatch:
      return "下载的安装包校验不通过，已丢弃";
    case K::BadPackage:
      // For an installer above the size limit, e.text is "安装包超过 1024 MB", and the result reads
      // "安装包不对，已放弃：安装包超过 1024 MB".
      return update_error_fill("安装包不对，已放弃：{}", e.text);
    case K::MountFailed:
      // The inner call runs first and puts e.text in the first place, where the package is. The
      // outer call then finds the second place and fills in e.more, the reason.
      return update_error_fill(update_error_fill("安装包挂载失败（安装包在 {}）：{}", e.text), e.more);
    case K::InstallFailed:
      return update_error_fill("更新没装上，原来的版本照常可用：{}", e.text);
    case K::DiskFull:
      return update_error_fill("磁盘空间不够，更新没装上：{}", e.text);
    case K::NoWritePermission:
      return update_error_fill("没有写入权限，更新没装上：{}", e.text);
    case K::ReadOnlyDisk:
      return update_error_fill("磁盘只读，更新没装上：{}", e.text);
    case K::NotSelfUpdating:
      return "这份 varo 不自己换新版，要到官网下载安装包";
  }
  return {};
}

// Neither e.text nor e.more is used here, so paths, addresses and curl output do not reach this
// wording. Code that needs them has to call update_error_detail.
std::string update_error_user_text(const UpdateError& e) {
  using K = UpdateError::Kind;
  switch (e.kind) {
    case K::DevBuild:
      return "开发版不自动更新";
    case K::NotInApplications:
      return "请先把 varo 拖进「应用程序」，再从那里打开";
    case K::NoPermission:
      return "没有权限更新 varo，请到官网重新下载安装";
    case K::Unsigned:
      return "这份 varo 不能自动更新，请到官网重新下载";
    case K::Busy:
      return "更新已在进行（另一个 varo 窗口），请稍后再试。若一直如此，请退出所有 varo 后重新打开";
    case K::Cancelled:
      return "更新已中止";
    case K::NoDataDir:
      return "varo 没能准备好更新，请退出后重新打开再试";
    case K::Network:
      return "连不上更新服务器，请检查网络后重试";
    case K::ServerError:
      return "更新服务器出了问题，请稍后重试";
    case K::BadManifest:
      return "暂时读不懂更新信息，稍后重试；一直这样请到官网下载新版";
    case K::UnsafeUrl:
      return "更新地址不对，已拒绝；请到官网下载新版";
    case K::ChecksumMismatch:
      return "下载的安装包不完整，已丢弃，稍后重试";
    case K::BadPackage:
      return "这一版安装包不对，已放弃安装；请到官网下载新版";
    case K::MountFailed:
      return "没能自动装上新版：可以在访达中打开安装包，把 varo 拖进「应用程序」";
    // Also the fallback kind of curl_update_error and io_update_error, so the sentence has to suit
    // many different causes.
    case K::InstallFailed:
      return "这次更新没装上，先用着当前版本；若 varo 打不开，请到官网重新下载";
    case K::DiskFull:
      return "磁盘空间不够，更新没装上；清出一些空间后再试，先用着当前版本";
    case K::NoWritePermission:
      return "没有权限写入，更新没装上；请到官网重新下载安装";
    case K::ReadOnlyDisk:
      return "varo 所在的磁盘是只读的，更新没装上；请把 varo 放进「应用程序」再打开";
    case K::NotSelfUpdating:
      return "请到官网下载新版安装";
  }
  return {};
}

}  // namespace varo_desktop::updater
