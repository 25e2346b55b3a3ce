// Whether and how to suggest adding the page to the home screen.
export type InstallPlatform = 'ios' | 'android' | 'other';

export const INSTALL_HINT_DISMISSED_KEY = 'vyk-install-hint-dismissed';

// iPads report themselves as a Mac; only their touch points give them away.
export function installPlatform(userAgent: string, maxTouchPoints: number): InstallPlatform {
  if (/iPhone|iPad|iPod/.test(userAgent)) return 'ios';
  if (/Macintosh/.test(userAgent) && maxTouchPoints > 1) return 'ios';
  if (/Android/.test(userAgent)) return 'android';
  return 'other';
}

export function showsInstallHint(platform: InstallPlatform, installed: boolean, dismissed: string | null): boolean {
  return platform !== 'other' && !installed && dismissed !== '1';
}
