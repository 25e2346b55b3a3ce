import { describe, expect, it } from 'vitest';
import { customPropertyClass } from './customPropertyClass';

function applied(className: string, name: string): string {
  const el = document.createElement('div');
  el.className = className;
  document.body.appendChild(el);
  const value = getComputedStyle(el).getPropertyValue(name);
  el.remove();
  return value;
}

describe('customPropertyClass', () => {
  it('gives one class to the same values, and sets them as inline styles would', () => {
    const tile = customPropertyClass({ '--tile': '130px', '--grid-gap': '12px' });
    expect(customPropertyClass({ '--tile': '130px', '--grid-gap': '12px' })).toBe(tile);
    expect(customPropertyClass({ '--tile': '131px', '--grid-gap': '12px' })).not.toBe(tile);
    expect([applied(tile, '--tile'), applied(tile, '--grid-gap')]).toStrictEqual(['130px', '12px']);
  });

  // A colour comes from the account: anything but a plain value stays out of the style sheet.
  it.each([
    ['a hex colour', '#1db954', '#1db954'],
    ['a colour function', 'rgb(10,20,30)', 'rgb(10,20,30)'],
    ['a value that closes the rule', 'red; } body { display: none', ''],
    ['a value that opens a comment', 'red /* x', ''],
    ['nothing', null, ''],
  ])('%s', (_name, value, expected) => {
    const className = customPropertyClass({ '--tile-color': value });
    expect(applied(className, '--tile-color')).toBe(expected);
    expect(getComputedStyle(document.body).display).not.toBe('none');
  });
});
