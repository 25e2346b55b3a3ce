// Smart profiles: per profile, which page to show for which application in the foreground, and the page to
// go back to when the foreground application has no rule. Kept in this PC's local storage.

export interface SmartProfileRule {
  process: string;
  pageId: string;
}

export interface SmartProfileConfig {
  enabled: boolean;
  defaultPageId: string | null;
  rules: SmartProfileRule[];
}

export const DEFAULT_PAGE_DELAY_MS = 4000;
const OWN_PROGRAM = 'velmoran.exe';

export function smartProfilesKey(profileId: string): string {
  return `quorvane:smartProfiles:${profileId}`;
}

export function defaultSmartProfiles(): SmartProfileConfig {
  return { enabled: false, defaultPageId: null, rules: [] };
}

export function parseSmartProfiles(text: string | null): SmartProfileConfig {
  if (text === null) return defaultSmartProfiles();
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return defaultSmartProfiles();
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return defaultSmartProfiles();
  const raw = value as Record<string, unknown>;
  const rules = Array.isArray(raw.rules)
    ? raw.rules.filter(
        (r): r is SmartProfileRule =>
          typeof r === 'object' &&
          r !== null &&
          typeof (r as SmartProfileRule).process === 'string' &&
          typeof (r as SmartProfileRule).pageId === 'string' &&
          (r as SmartProfileRule).process.trim() !== '',
      )
    : [];
  return {
    enabled: raw.enabled === true,
    defaultPageId: typeof raw.defaultPageId === 'string' ? raw.defaultPageId : null,
    rules: rules.map((r) => ({ process: r.process, pageId: r.pageId })),
  };
}

export function loadSmartProfiles(profileId: string): SmartProfileConfig {
  try {
    return parseSmartProfiles(localStorage.getItem(smartProfilesKey(profileId)));
  } catch {
    return defaultSmartProfiles();
  }
}

export function saveSmartProfiles(profileId: string, config: SmartProfileConfig): void {
  try {
    localStorage.setItem(smartProfilesKey(profileId), JSON.stringify(config));
  } catch {
    // Storage refused: the configuration lasts until the page closes.
  }
}

// Process names are compared without a trailing ".exe", so a rule written as "chrome.exe" matches the
// "chrome" that this desktop reports, and this program itself is recognised under either name.
function processName(text: string): string {
  return text.trim().toLowerCase().replace(/\.exe$/, '');
}

export function isOwnProgram(payload: string): boolean {
  return processName(payload) === processName(OWN_PROGRAM);
}

// What one foreground change does: nothing (ignored), or a page to show now, or a default page to show
// after the delay. Any change that is not ignored cancels a pending default first.
export type ForegroundStep = { kind: 'ignore' } | { kind: 'show'; pageId: string | null } | { kind: 'later'; pageId: string | null };

export function foregroundStep(
  payload: unknown,
  config: SmartProfileConfig,
  topPageIds: readonly string[],
  activePageId: string | null,
): ForegroundStep {
  if (typeof payload !== 'string') return { kind: 'ignore' };
  const name = processName(payload);
  if (name === '' || isOwnProgram(name)) return { kind: 'ignore' };
  const rule = config.rules.find((r) => processName(r.process) === name);
  if (rule && topPageIds.includes(rule.pageId)) return { kind: 'show', pageId: rule.pageId === activePageId ? null : rule.pageId };
  const fallback = config.defaultPageId;
  if (fallback !== null && topPageIds.includes(fallback) && fallback !== activePageId) return { kind: 'later', pageId: fallback };
  return { kind: 'later', pageId: null };
}
