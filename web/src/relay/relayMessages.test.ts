import { describe, expect, it } from 'vitest';
import { pcPresent } from './relayChannel';
import { normalizeLevel, parsePcBoundMessage, parsePhoneBoundMessage } from './relayMessages';

describe('normalizeLevel', () => {
  it.each([
    { value: 50, level: 50 },
    { value: 150.4, level: 100 },
    { value: -3, level: 0 },
    { value: 49.5, level: 50 },
    { value: 49.4999, level: 49 },
    { value: -0.5, level: 0 },
    { value: 0, level: 0 },
    { value: 100, level: 100 },
    { value: '50', level: undefined },
    { value: Number.NaN, level: undefined },
    { value: Number.POSITIVE_INFINITY, level: undefined },
    { value: null, level: undefined },
    { value: undefined, level: undefined },
    { value: true, level: undefined },
  ])('$value → $level', ({ value, level }) => {
    expect(normalizeLevel(value)).toBe(level);
  });
});

describe('parsePcBoundMessage', () => {
  it.each([
    { name: 'a press', value: { type: 'execute_action', button_id: 'b1' }, message: { type: 'execute_action', button_id: 'b1' } },
    {
      name: 'a press that also names an action keeps only the id',
      value: { type: 'execute_action', button_id: 'b1', action_type: 'run_script', action_data: { script: 'rm -rf ~' } },
      message: { type: 'execute_action', button_id: 'b1' },
    },
    { name: 'a press with its id', value: { type: 'execute_action', button_id: 'b1', press_id: 'p1' }, message: { type: 'execute_action', button_id: 'b1', press_id: 'p1' } },
    // A press id that is no id of ours is dropped; the press itself still counts.
    { name: 'a press with an overlong press id', value: { type: 'execute_action', button_id: 'b1', press_id: 'p'.repeat(65) }, message: { type: 'execute_action', button_id: 'b1' } },
    { name: 'a press with a numeric press id', value: { type: 'execute_action', button_id: 'b1', press_id: 7 }, message: { type: 'execute_action', button_id: 'b1' } },
    { name: 'a press with an empty id', value: { type: 'execute_action', button_id: '' }, message: undefined },
    { name: 'a press with a numeric id', value: { type: 'execute_action', button_id: 7 }, message: undefined },
    { name: 'a press without an id', value: { type: 'execute_action' }, message: undefined },
    {
      name: 'a volume level over the top',
      value: { type: 'set_volume', button_id: 'v', level: 150.4 },
      message: { type: 'set_volume', button_id: 'v', level: 100 },
    },
    {
      name: 'a volume level of one half',
      value: { type: 'set_volume', button_id: 'v', level: 49.5 },
      message: { type: 'set_volume', button_id: 'v', level: 50 },
    },
    { name: 'a volume level as text', value: { type: 'set_volume', button_id: 'v', level: '50' }, message: undefined },
    { name: 'a volume level without an id', value: { type: 'set_volume', button_id: '', level: 5 }, message: undefined },
    { name: 'a state request', value: { type: 'request_states', extra: 1 }, message: { type: 'request_states' } },
    { name: 'an answer meant for phones', value: { type: 'action_result', button_id: 'b1', ok: true, error: null }, message: undefined },
    { name: 'an unknown type', value: { type: 'shutdown' }, message: undefined },
    { name: 'an array', value: [{ type: 'request_states' }], message: undefined },
    { name: 'a text', value: 'request_states', message: undefined },
    { name: 'null', value: null, message: undefined },
  ])('$name', ({ value, message }) => {
    expect(parsePcBoundMessage(value)).toStrictEqual(message);
  });
});

describe('parsePhoneBoundMessage', () => {
  it.each([
    {
      name: 'a success',
      value: { type: 'action_result', button_id: 'b', ok: true, error: null },
      message: { type: 'action_result', button_id: 'b', ok: true, error: null },
    },
    {
      name: 'ok as the text "true" is a failure',
      value: { type: 'action_result', button_id: 'b', ok: 'true', error: 'x' },
      message: { type: 'action_result', button_id: 'b', ok: false, error: 'x' },
    },
    {
      name: 'a numeric error becomes null',
      value: { type: 'action_result', button_id: 'b', ok: false, error: 5 },
      message: { type: 'action_result', button_id: 'b', ok: false, error: null },
    },
    { name: 'a result without a button', value: { type: 'action_result', button_id: '', ok: true }, message: undefined },
    {
      name: 'a state change',
      value: { type: 'state_changed', key: 'k', value: 'launching' },
      message: { type: 'state_changed', key: 'k', value: 'launching' },
    },
    { name: 'a state change to an unknown state', value: { type: 'state_changed', key: 'k', value: 'on' }, message: undefined },
    { name: 'a state change without a key', value: { type: 'state_changed', key: '', value: 'off' }, message: undefined },
    {
      name: 'a map keeps only run states',
      value: { type: 'states', states: { a: 'running', b: 'on', c: 'off', d: 3 } },
      message: { type: 'states', states: { a: 'running', c: 'off' } },
    },
    { name: 'a map that is a list', value: { type: 'states', states: ['running'] }, message: undefined },
    { name: 'a map that is missing', value: { type: 'states' }, message: undefined },
    { name: 'a press meant for the PC', value: { type: 'execute_action', button_id: 'b' }, message: undefined },
    { name: 'a number', value: 12, message: undefined },
  ])('$name', ({ value, message }) => {
    expect(parsePhoneBoundMessage(value)).toStrictEqual(message);
  });

  it('keeps a "__proto__" state key as an ordinary entry', () => {
    const parsed = parsePhoneBoundMessage(JSON.parse('{"type":"states","states":{"__proto__":"running"}}'));
    expect(parsed?.type === 'states' && Object.keys(parsed.states)).toEqual(['__proto__']);
    expect(Object.getPrototypeOf(parsed?.type === 'states' ? parsed.states : null)).toBe(Object.prototype);
  });
});

describe('pcPresent', () => {
  it.each([
    { name: 'a PC under its own key', state: { pc: [{ device: 'pc', name: 'PC' }] }, present: true },
    { name: 'a PC under another key', state: { x: [{ device: 'mobile' }, { device: 'pc' }] }, present: true },
    { name: 'phones only', state: { mobile: [{ device: 'mobile' }] }, present: false },
    { name: 'the key alone', state: { pc: [{ device: 'mobile' }] }, present: false },
    { name: 'nobody', state: {}, present: false },
    { name: 'a broken entry', state: { pc: 'pc', x: [null] }, present: false },
  ])('$name', ({ state, present }) => {
    expect(pcPresent(state)).toBe(present);
  });
});
