// The messages that phones and PCs of one account exchange on the account's channel, and their checks.
// Anyone in the channel can send anything, so each end accepts only well-formed messages meant for it and
// drops everything else without an answer.
import type { RunState } from '../deck/deckTypes';

export type RunStateMap = Readonly<Record<string, RunState>>;

export type PcBoundMessage =
  // `press_id`: one id per tap, so that the PC end runs a tap once however often it arrives.
  | { type: 'execute_action'; button_id: string; press_id?: string }
  | { type: 'set_volume'; button_id: string; level: number }
  | { type: 'request_states' };

export type PhoneBoundMessage =
  | { type: 'action_result'; button_id: string; ok: boolean; error: string | null }
  | { type: 'state_changed'; key: string; value: RunState }
  | { type: 'states'; states: RunStateMap };

// A UUID is 36 characters; anything much longer is no id of ours.
const PRESS_ID_MAX = 64;

const RUN_STATES: readonly string[] = ['off', 'launching', 'running'];

export function isRunState(value: unknown): value is RunState {
  return typeof value === 'string' && RUN_STATES.includes(value);
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isFilledText(value: unknown): value is string {
  return typeof value === 'string' && value.length > 0;
}

// A volume level as an integer percentage; halves go up (49.5 → 50, -0.5 → 0).
export function normalizeLevel(value: unknown): number | undefined {
  if (typeof value !== 'number' || !Number.isFinite(value)) return undefined;
  return Math.min(100, Math.max(0, Math.floor(value + 0.5)));
}

export function parsePcBoundMessage(value: unknown): PcBoundMessage | undefined {
  if (!isRecord(value)) return undefined;
  switch (value.type) {
    case 'execute_action': {
      // Only the ids travel on: what runs is always the stored button's own action.
      if (!isFilledText(value.button_id)) return undefined;
      const pressId = isFilledText(value.press_id) && value.press_id.length <= PRESS_ID_MAX ? value.press_id : undefined;
      return pressId === undefined
        ? { type: 'execute_action', button_id: value.button_id }
        : { type: 'execute_action', button_id: value.button_id, press_id: pressId };
    }
    case 'set_volume': {
      const level = normalizeLevel(value.level);
      if (!isFilledText(value.button_id) || level === undefined) return undefined;
      return { type: 'set_volume', button_id: value.button_id, level };
    }
    case 'request_states':
      return { type: 'request_states' };
    default:
      return undefined;
  }
}

export function parsePhoneBoundMessage(value: unknown): PhoneBoundMessage | undefined {
  if (!isRecord(value)) return undefined;
  switch (value.type) {
    case 'action_result':
      if (!isFilledText(value.button_id)) return undefined;
      return {
        type: 'action_result',
        button_id: value.button_id,
        ok: value.ok === true,
        error: typeof value.error === 'string' ? value.error : null,
      };
    case 'state_changed':
      if (!isFilledText(value.key) || !isRunState(value.value)) return undefined;
      return { type: 'state_changed', key: value.key, value: value.value };
    case 'states': {
      if (!isRecord(value.states)) return undefined;
      // Built as data properties, so a key such as "__proto__" stays an ordinary entry.
      const states = Object.fromEntries(Object.entries(value.states).filter(([, state]) => isRunState(state)));
      return { type: 'states', states: states as RunStateMap };
    }
    default:
      return undefined;
  }
}
