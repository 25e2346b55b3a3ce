import { BrandMark } from './BrandMark';

export interface BrandLockupProps {
  size?: number;
  tagline?: boolean;
}

export function BrandLockup({ size = 26, tagline = true }: BrandLockupProps) {
  return (
    <div className="brand-lockup">
      <BrandMark size={size} />
      <div>
        <div className="brand-name" style={{ fontSize: Math.round(size * 0.58) }}>
          Quorvane
        </div>
        {tagline && <div className="brand-tagline">Control a tu manera</div>}
      </div>
    </div>
  );
}
