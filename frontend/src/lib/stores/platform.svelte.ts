// What the page knows of the machine it runs on, set once by the shell.
class Platform {
  isMac = $state(typeof navigator !== "undefined" && navigator.userAgent.toLowerCase().includes("mac"));
  isFullscreen = $state(false);
}

export const platform = new Platform();
