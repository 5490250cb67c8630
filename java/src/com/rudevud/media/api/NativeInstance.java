package com.rudevud.media.api;

import java.lang.ref.Cleaner;
import java.lang.ref.Reference;
import java.util.concurrent.locks.ReentrantLock;
import java.util.function.LongConsumer;
import java.util.function.LongFunction;
import java.util.function.LongToIntFunction;

/**
 * One native instance behind a Java object: the handle, the lock every call
 * holds, and the cleaner that releases an instance nobody closed.
 *
 * <p>Every call runs under the instance's lock with the live handle, so a
 * {@link #close} from another thread waits until the call in progress has
 * returned, and no call after {@code close} reaches native code with the
 * released handle. A {@code close} from inside a call on the same thread
 * (a transcoder callback) is carried out when that call returns.
 */
abstract class NativeInstance implements AutoCloseable {
  private static final Cleaner CLEANER = Cleaner.create(r -> {
    Thread t = new Thread(r, "rudevud-cleaner");
    t.setDaemon(true);
    return t;
  });

  private final ReentrantLock lock = new ReentrantLock();
  private final Handle handle;
  private final Cleaner.Cleanable cleanable;
  private int depth;
  private boolean closeRequested;
  // Set when close() begins: calls that have not yet taken the lock refuse
  // at once. Without it a thread calling in a tight loop could take the
  // lock again and again before close() ever got it.
  private volatile boolean closing;

  /**
   * @param kind what the instance is, for messages
   * @param value the handle that {@code open} returned
   * @param release releases a handle; must not refer to this object
   */
  NativeInstance(String kind, long value, LongConsumer release) {
    this.handle = new Handle(kind, value, release, new Throwable("opened here"));
    this.cleanable = CLEANER.register(this, handle);
  }

  /** What was not released: held apart from the object so that the cleaner can run it. */
  private static final class Handle implements Runnable {
    final String kind;
    final LongConsumer release;
    final Throwable openedAt;
    volatile long value;
    volatile boolean closedByOwner;

    Handle(String kind, long value, LongConsumer release, Throwable openedAt) {
      this.kind = kind;
      this.value = value;
      this.release = release;
      this.openedAt = openedAt;
    }

    @Override
    public void run() {
      long h = value;
      value = 0;
      if (h == 0) return;
      if (!closedByOwner) {
        System.getLogger("com.rudevud.media.api").log(System.Logger.Level.WARNING,
            kind + " was never closed; the cleaner released it. It was opened at:", openedAt);
      }
      release.accept(h);
    }
  }

  final String kind() {
    return handle.kind;
  }

  /** Runs {@code body} with the live handle; throws when closed. */
  final <T> T call(LongFunction<T> body) {
    refuseWhenClosing();
    lock.lock();
    try {
      long h = enter();
      try {
        return body.apply(h);
      } finally {
        leave();
      }
    } finally {
      lock.unlock();
      Reference.reachabilityFence(this);
    }
  }

  /** {@link #call} for an int result, without boxing. */
  final int callInt(LongToIntFunction body) {
    refuseWhenClosing();
    lock.lock();
    try {
      long h = enter();
      try {
        return body.applyAsInt(h);
      } finally {
        leave();
      }
    } finally {
      lock.unlock();
      Reference.reachabilityFence(this);
    }
  }

  /**
   * Enters a call without a lambda, for calls made per packet: takes the lock
   * and returns the live handle (throws when closed). {@link #exitCall} must
   * follow in a {@code finally} block.
   */
  final long enterCall() {
    refuseWhenClosing();
    lock.lock();
    try {
      return enter();
    } catch (RuntimeException e) {
      lock.unlock();
      throw e;
    }
  }

  /** Ends a call begun with {@link #enterCall}. */
  final void exitCall() {
    try {
      leave();
    } finally {
      lock.unlock();
      Reference.reachabilityFence(this);
    }
  }

  /** Whether close() has begun (or ended). */
  final boolean closing() {
    return closing;
  }

  private void refuseWhenClosing() {
    if (closing && !lock.isHeldByCurrentThread()) throw new IllegalStateException(handle.kind + " is closed");
  }

  private long enter() {
    long h = handle.value;
    if (h == 0 || closeRequested) throw new IllegalStateException(handle.kind + " is closed");
    depth++;
    return h;
  }

  private void leave() {
    depth--;
    if (depth == 0 && closeRequested) release();
  }

  private void release() {
    handle.closedByOwner = true;
    cleanable.clean();
  }

  /**
   * Whether {@link #close} was called.
   *
   * @return true once closed
   */
  public final boolean isClosed() {
    lock.lock();
    try {
      return handle.value == 0 || closeRequested;
    } finally {
      lock.unlock();
    }
  }

  /**
   * Called by {@link #close} on a thread other than the one of a call in
   * progress, before it waits for that call: a kind whose calls can block on
   * the network (a live input) ends them here. Must not take the lock.
   */
  void interruptCalls() {}

  /**
   * Releases the native instance. Further calls throw {@link
   * IllegalStateException}; closing again does nothing. Waits for a call in
   * progress on another thread; called from inside a call on the same thread
   * (a callback), it takes effect when that call returns.
   */
  @Override
  public final void close() {
    closing = true;
    if (!lock.isHeldByCurrentThread()) interruptCalls();
    lock.lock();
    try {
      if (depth > 0) {
        closeRequested = true;
        return;
      }
      release();
    } finally {
      lock.unlock();
    }
  }

  @Override
  public String toString() {
    return handle.kind + (isClosed() ? " (closed)" : "");
  }
}
