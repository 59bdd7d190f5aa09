import * as AspectRatioPrimitive from "@radix-ui/react-aspect-ratio";

/** A box whose height is its width divided by `ratio`; the primitive as it is. */
export const AspectRatio = AspectRatioPrimitive.Root;
