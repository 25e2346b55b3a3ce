import { useId } from 'react';

export interface BrandMarkProps {
  size?: number;
}

// The product logo: a keycap with a rising quarter-wave, in brushed metal. Every instance has its own
// gradient id, so several logos on one page never share (or lose) their fill.
export function BrandMark({ size = 24 }: BrandMarkProps) {
  const gradientId = `vyk-metal-${useId().replace(/[^a-zA-Z0-9_-]/g, '')}`;
  return (
    <svg
      className="brand-mark"
      width={size}
      height={size}
      viewBox="0 0 32 32"
      role="img"
      aria-label="Quorvane"
      xmlns="http://www.w3.org/2000/svg"
    >
      <defs>
        <linearGradient id={gradientId} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="#F4F5F7" />
          <stop offset="0.45" stopColor="#C9CDD3" />
          <stop offset="1" stopColor="#8D929A" />
        </linearGradient>
      </defs>
      <path
        fill={`url(#${gradientId})`}
        fillRule="evenodd"
        d="M9 2h14a7 7 0 0 1 7 7v14a7 7 0 0 1-7 7H9a7 7 0 0 1-7-7V9a7 7 0 0 1 7-7Zm0 4a3 3 0 0 0-3 3v14a3 3 0 0 0 3 3h14a3 3 0 0 0 3-3V9a3 3 0 0 0-3-3H9Zm1.5 15.5c5.5 0 8.5-3 10-9.5l2.9.7c-1.8 7.8-5.9 11.8-12.9 11.8v-3Z"
      />
      <circle cx="22" cy="21" r="2.4" fill={`url(#${gradientId})`} />
    </svg>
  );
}
