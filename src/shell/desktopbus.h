// The launcher's presence on the session bus: a tray icon with a small menu, and desktop notifications.
//
// Everything here is optional comfort. Without a bus, a tray host or a notification server the launcher
// works the same, so nothing is ever reported as an error: calls simply have no visible effect.
#pragma once
#include <functional>
#include <memory>
#include <string>

namespace fy {

class DesktopBus {
public:
  // Called on the bus thread, which must not be kept waiting: hand the work over to another thread.
  // A callback must not destroy the DesktopBus that called it.
  struct Callbacks {
    std::function<void()> activate;            // the tray icon was clicked (either button)
    std::function<void()> openChosen;          // the menu's first entry
    std::function<void()> quitChosen;          // the menu's last entry, or Quit on one of our notifications
    std::function<void()> notificationClicked; // the default action of one of our own notifications
  };

  // Starts the bus thread, which connects to the user's session bus. Waits at most a second for the
  // connection to settle, so that Connected() and TrayHost() mean something right away; a slower bus still
  // connects later. Never fails: without a bus the object is inert and every call does nothing.
  static std::unique_ptr<DesktopBus> Start(Callbacks cb, std::string appName);

  ~DesktopBus(); // lets queued work go out (briefly), then closes the connection, which unregisters all
  DesktopBus(const DesktopBus&) = delete;
  DesktopBus& operator=(const DesktopBus&) = delete;

  // All of these return at once; the work happens on the bus thread. Safe from any thread.
  void ShowIcon(const std::string& tooltip); // shows the icon, or only updates its tooltip when shown
  void HideIcon();
  void SetMenu(const std::string& openLabel, const std::string& quitLabel);
  // `body` is plain text, never markup. The notification carries the launcher's picture; a click on it (or
  // its Open action) calls notificationClicked, and with `offerQuit` it also offers Quit (quitChosen).
  void Notify(const std::string& title, const std::string& body, bool offerQuit = false);

  bool IconTaken() const; // a tray watcher has accepted the icon
  // A tray host (a panel that draws the icons) is registered with the watcher now. Without one a shown icon
  // is listed but seen nowhere, as on a plain GNOME session or under many tiling window managers.
  bool TrayHost() const;
  bool Connected() const;
  bool Lost() const; // the connection was made and has ended since, other than by destruction

  struct Impl;

private:
  // Only Start() makes these; the key keeps the constructor usable by std::make_unique alone.
  struct Key {
    explicit Key() = default;
  };

public:
  DesktopBus(Key, std::unique_ptr<Impl> impl);

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace fy
